-- Archiving of photos, with indexes for the active and archived views.

ALTER TABLE photos ADD COLUMN archived_at INTEGER;
CREATE INDEX IF NOT EXISTS idx_photos_owner_active ON photos(owner_user_id, uploaded_at DESC)
  WHERE archived_at IS NULL AND deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_photos_owner_archived ON photos(owner_user_id, archived_at DESC)
  WHERE archived_at IS NOT NULL AND deleted_at IS NULL;
