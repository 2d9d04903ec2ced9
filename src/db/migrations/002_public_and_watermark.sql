-- Public albums, portfolio mode, platform settings with the global watermark,
-- and per-owner watermark settings.

ALTER TABLE albums ADD COLUMN is_public_external INTEGER NOT NULL DEFAULT 0;
ALTER TABLE albums ADD COLUMN cover_intent TEXT;
ALTER TABLE albums ADD COLUMN public_blurb TEXT;
CREATE INDEX IF NOT EXISTS idx_albums_public_external ON albums(is_public_external, owner_user_id)
  WHERE deleted_at IS NULL AND is_public_external = 1;

ALTER TABLE users ADD COLUMN portfolio_mode INTEGER NOT NULL DEFAULT 0;

CREATE TABLE IF NOT EXISTS platform_settings (
  key TEXT PRIMARY KEY,
  value_json TEXT NOT NULL,
  version INTEGER NOT NULL DEFAULT 1,
  updated_by_user_id INTEGER REFERENCES users(id),
  updated_at INTEGER NOT NULL
);

INSERT OR IGNORE INTO platform_settings (key, value_json, version, updated_by_user_id, updated_at)
VALUES (
  'watermark',
  '{"enabled":false,"mode":"view_and_download","type":"text","text":"© lumora","opacity":0.35,"position":"br","scale_pct":12,"padding_pct":3}',
  1,
  NULL,
  strftime('%s', 'now')
);

CREATE TABLE IF NOT EXISTS user_watermark_settings (
  user_id INTEGER PRIMARY KEY REFERENCES users(id),
  inherit_global INTEGER NOT NULL DEFAULT 1,
  value_json TEXT NOT NULL DEFAULT '{}',
  version INTEGER NOT NULL DEFAULT 1,
  updated_at INTEGER NOT NULL
);
