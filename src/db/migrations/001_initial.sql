-- Members, invitations, photos with their variants, albums, tags, favourites,
-- the audit log and the first full-text index.

CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  email TEXT UNIQUE NOT NULL COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  display_name TEXT NOT NULL,
  role TEXT NOT NULL CHECK (role IN ('admin', 'user')),
  is_active INTEGER NOT NULL DEFAULT 1,
  invited_by_user_id INTEGER REFERENCES users(id),
  storage_quota_bytes INTEGER NOT NULL DEFAULT 53687091200,
  storage_used_bytes INTEGER NOT NULL DEFAULT 0,
  preferences_json TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL,
  last_login_at INTEGER
);

CREATE TABLE IF NOT EXISTS invites (
  id INTEGER PRIMARY KEY,
  token TEXT UNIQUE NOT NULL,
  email TEXT NOT NULL,
  invited_by_user_id INTEGER NOT NULL REFERENCES users(id),
  role_to_grant TEXT NOT NULL CHECK (role_to_grant IN ('admin', 'user')),
  expires_at INTEGER NOT NULL,
  used_at INTEGER,
  used_by_user_id INTEGER REFERENCES users(id),
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_invites_token ON invites(token);
CREATE INDEX IF NOT EXISTS idx_invites_email ON invites(email COLLATE NOCASE);

CREATE TABLE IF NOT EXISTS photos (
  id INTEGER PRIMARY KEY,
  owner_user_id INTEGER NOT NULL REFERENCES users(id),
  original_filename TEXT NOT NULL,
  storage_path_original TEXT NOT NULL,
  width_pixels INTEGER NOT NULL,
  height_pixels INTEGER NOT NULL,
  file_size_bytes INTEGER NOT NULL,
  mime_type TEXT NOT NULL DEFAULT 'image/jpeg',
  blurhash TEXT NOT NULL,
  caption TEXT,
  exif_camera_make TEXT,
  exif_camera_model TEXT,
  exif_lens_model TEXT,
  exif_aperture REAL,
  exif_shutter_speed_secs REAL,
  exif_iso INTEGER,
  exif_focal_length_mm REAL,
  exif_date_taken INTEGER,
  exif_gps_lat REAL,
  exif_gps_lon REAL,
  exif_gps_altitude_m REAL,
  exif_orientation INTEGER,
  exif_software TEXT,
  place_city TEXT,
  place_state TEXT,
  place_country TEXT,
  uploaded_at INTEGER NOT NULL,
  deleted_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_photos_owner ON photos(owner_user_id)
  WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_photos_date_taken ON photos(exif_date_taken)
  WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_photos_camera_lens ON photos(exif_camera_model, exif_lens_model);
CREATE INDEX IF NOT EXISTS idx_photos_gps ON photos(exif_gps_lat, exif_gps_lon)
  WHERE exif_gps_lat IS NOT NULL;

CREATE TABLE IF NOT EXISTS photo_variants (
  id INTEGER PRIMARY KEY,
  photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  size_label TEXT NOT NULL CHECK (size_label IN ('thumb', 'card', 'banner', 'full', 'hero')),
  format TEXT NOT NULL CHECK (format IN ('jpeg', 'webp', 'avif')),
  width_pixels INTEGER NOT NULL,
  height_pixels INTEGER NOT NULL,
  file_size_bytes INTEGER NOT NULL,
  storage_path TEXT NOT NULL,
  generated_at INTEGER NOT NULL,
  UNIQUE (photo_id, size_label, format)
);
CREATE INDEX IF NOT EXISTS idx_variants_photo ON photo_variants(photo_id);

CREATE TABLE IF NOT EXISTS albums (
  id INTEGER PRIMARY KEY,
  owner_user_id INTEGER NOT NULL REFERENCES users(id),
  name TEXT NOT NULL,
  description TEXT,
  cover_photo_id INTEGER REFERENCES photos(id),
  is_public_within_platform INTEGER NOT NULL DEFAULT 0,
  default_sort TEXT NOT NULL DEFAULT 'date_taken'
    CHECK (default_sort IN ('date_taken', 'date_added', 'custom')),
  created_at INTEGER NOT NULL,
  deleted_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_albums_owner ON albums(owner_user_id)
  WHERE deleted_at IS NULL;

CREATE TABLE IF NOT EXISTS album_photos (
  id INTEGER PRIMARY KEY,
  album_id INTEGER NOT NULL REFERENCES albums(id) ON DELETE CASCADE,
  photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  added_by_user_id INTEGER NOT NULL REFERENCES users(id),
  sort_order INTEGER NOT NULL DEFAULT 0,
  added_at INTEGER NOT NULL,
  UNIQUE (album_id, photo_id)
);
CREATE INDEX IF NOT EXISTS idx_album_photos_album ON album_photos(album_id, sort_order);
CREATE INDEX IF NOT EXISTS idx_album_photos_photo ON album_photos(photo_id);

CREATE TABLE IF NOT EXISTS album_permissions (
  id INTEGER PRIMARY KEY,
  album_id INTEGER NOT NULL REFERENCES albums(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id),
  role TEXT NOT NULL CHECK (role IN ('view', 'edit')),
  granted_by_user_id INTEGER NOT NULL REFERENCES users(id),
  granted_at INTEGER NOT NULL,
  UNIQUE (album_id, user_id)
);
CREATE INDEX IF NOT EXISTS idx_album_perms_user ON album_permissions(user_id, album_id);

CREATE TABLE IF NOT EXISTS tags (
  id INTEGER PRIMARY KEY,
  name TEXT UNIQUE NOT NULL COLLATE NOCASE,
  created_by_user_id INTEGER REFERENCES users(id),
  created_at INTEGER NOT NULL,
  use_count INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_tags_use_count ON tags(use_count DESC);

CREATE TABLE IF NOT EXISTS photo_tags (
  id INTEGER PRIMARY KEY,
  photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  tag_id INTEGER NOT NULL REFERENCES tags(id),
  applied_by_user_id INTEGER NOT NULL REFERENCES users(id),
  applied_at INTEGER NOT NULL,
  UNIQUE (photo_id, tag_id)
);
CREATE INDEX IF NOT EXISTS idx_photo_tags_photo ON photo_tags(photo_id);
CREATE INDEX IF NOT EXISTS idx_photo_tags_tag ON photo_tags(tag_id);

CREATE TABLE IF NOT EXISTS album_tags (
  id INTEGER PRIMARY KEY,
  album_id INTEGER NOT NULL REFERENCES albums(id) ON DELETE CASCADE,
  tag_id INTEGER NOT NULL REFERENCES tags(id),
  applied_by_user_id INTEGER NOT NULL REFERENCES users(id),
  applied_at INTEGER NOT NULL,
  UNIQUE (album_id, tag_id)
);
CREATE INDEX IF NOT EXISTS idx_album_tags_album ON album_tags(album_id);
CREATE INDEX IF NOT EXISTS idx_album_tags_tag ON album_tags(tag_id);

CREATE TABLE IF NOT EXISTS user_photo_favorites (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  favorited_at INTEGER NOT NULL,
  UNIQUE (user_id, photo_id)
);
CREATE INDEX IF NOT EXISTS idx_user_favs_user ON user_photo_favorites(user_id, favorited_at DESC);
CREATE INDEX IF NOT EXISTS idx_user_favs_photo ON user_photo_favorites(photo_id);

CREATE TABLE IF NOT EXISTS audit_log (
  id INTEGER PRIMARY KEY,
  ts INTEGER NOT NULL,
  user_id INTEGER REFERENCES users(id),
  action TEXT NOT NULL,
  ref_type TEXT,
  ref_id INTEGER,
  ip_address TEXT,
  user_agent TEXT,
  reason TEXT,
  metadata_json TEXT
);
CREATE INDEX IF NOT EXISTS idx_audit_ts ON audit_log(ts DESC);
CREATE INDEX IF NOT EXISTS idx_audit_user ON audit_log(user_id, ts DESC);
CREATE INDEX IF NOT EXISTS idx_audit_action ON audit_log(action, ts DESC);

CREATE VIRTUAL TABLE IF NOT EXISTS search_fts USING fts5(
  kind,
  ref_id UNINDEXED,
  text,
  city,
  state,
  country,
  camera,
  lens,
  tokenize = 'porter unicode61 remove_diacritics 2'
);
