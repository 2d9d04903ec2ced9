-- Default place names of an album.

ALTER TABLE albums ADD COLUMN default_city TEXT;
ALTER TABLE albums ADD COLUMN default_state TEXT;
ALTER TABLE albums ADD COLUMN default_country TEXT;
