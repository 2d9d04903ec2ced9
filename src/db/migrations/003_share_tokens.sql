-- Bearer links to albums.

CREATE TABLE IF NOT EXISTS album_share_tokens (
  id INTEGER PRIMARY KEY,
  album_id INTEGER NOT NULL REFERENCES albums(id) ON DELETE CASCADE,
  token TEXT UNIQUE NOT NULL,
  label TEXT,
  created_by_user_id INTEGER NOT NULL REFERENCES users(id),
  created_at INTEGER NOT NULL,
  expires_at INTEGER,
  revoked_at INTEGER,
  last_accessed_at INTEGER,
  access_count INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_share_tokens_album ON album_share_tokens(album_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_share_tokens_active_token ON album_share_tokens(token)
  WHERE revoked_at IS NULL;
