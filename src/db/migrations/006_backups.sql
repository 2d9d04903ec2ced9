-- Snapshot jobs and the default backup schedule.

CREATE TABLE backup_jobs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  status TEXT NOT NULL,
  trigger_kind TEXT NOT NULL,
  filename TEXT,
  size_bytes INTEGER NOT NULL DEFAULT 0,
  db_size_bytes INTEGER NOT NULL DEFAULT 0,
  photos_size_bytes INTEGER NOT NULL DEFAULT 0,
  photo_count INTEGER NOT NULL DEFAULT 0,
  started_at INTEGER NOT NULL,
  completed_at INTEGER,
  error_message TEXT,
  triggered_by_user_id INTEGER REFERENCES users(id)
);
CREATE INDEX idx_backup_jobs_started_at ON backup_jobs(started_at DESC);
CREATE INDEX idx_backup_jobs_status ON backup_jobs(status) WHERE status = 'running';

INSERT OR IGNORE INTO platform_settings (key, value_json, version, updated_by_user_id, updated_at)
VALUES (
  'backup_schedule',
  '{"enabled":false,"frequency":"daily","hour":3,"weekly_day":0,"monthly_day":1,"retention":7}',
  1,
  NULL,
  strftime('%s', 'now')
);
