-- The search index in its final form: kind only filters, so it is not
-- tokenized. Rebuilt from the live photos and albums.

DROP TABLE IF EXISTS search_fts;

CREATE VIRTUAL TABLE search_fts USING fts5(
  kind UNINDEXED,
  ref_id UNINDEXED,
  text,
  city,
  state,
  country,
  camera,
  lens,
  tokenize = 'porter unicode61 remove_diacritics 2'
);

INSERT INTO search_fts (kind, ref_id, text, city, state, country, camera, lens)
SELECT
  'photo',
  p.id,
  TRIM(
    COALESCE(p.caption, '') || ' ' ||
    COALESCE(p.original_filename, '') || ' ' ||
    COALESCE((SELECT GROUP_CONCAT(t.name, ' ')
              FROM photo_tags pt JOIN tags t ON t.id = pt.tag_id
              WHERE pt.photo_id = p.id), '')
  ),
  p.place_city,
  p.place_state,
  p.place_country,
  p.exif_camera_model,
  p.exif_lens_model
FROM photos p
WHERE p.deleted_at IS NULL;

INSERT INTO search_fts (kind, ref_id, text, city, state, country, camera, lens)
SELECT
  'album',
  a.id,
  TRIM(
    COALESCE(a.name, '') || ' ' ||
    COALESCE(a.description, '') || ' ' ||
    COALESCE(a.cover_intent, '') || ' ' ||
    COALESCE(a.public_blurb, '') || ' ' ||
    COALESCE((SELECT GROUP_CONCAT(t.name, ' ')
              FROM album_tags atg JOIN tags t ON t.id = atg.tag_id
              WHERE atg.album_id = a.id), '')
  ),
  NULL,
  NULL,
  NULL,
  NULL,
  NULL
FROM albums a
WHERE a.deleted_at IS NULL;
