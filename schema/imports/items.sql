-- Tables of an item import session, after the common ones.

CREATE TABLE IF NOT EXISTS rows ( -- @scope global
  import_row_id TEXT PRIMARY KEY NOT NULL,
  raw_row_index INTEGER NOT NULL UNIQUE,
  payload TEXT NOT NULL,
  removed INTEGER NOT NULL DEFAULT 0 CHECK (removed IN (0, 1)),
  status TEXT AS (json_extract(payload, '$.status')) VIRTUAL,
  issue_field TEXT AS (json_extract(payload, '$.issue_field')) VIRTUAL,
  short_code TEXT AS (json_extract(payload, '$.short_code')) VIRTUAL
);

CREATE TABLE IF NOT EXISTS mapped_fields ( -- @scope global
  field TEXT PRIMARY KEY NOT NULL
);

CREATE INDEX IF NOT EXISTS rows_status_idx ON rows(status, raw_row_index)
WHERE removed = 0;

CREATE INDEX IF NOT EXISTS rows_issue_field_idx ON rows(issue_field, raw_row_index)
WHERE removed = 0;

CREATE INDEX IF NOT EXISTS rows_short_code_idx ON rows(short_code, raw_row_index)
WHERE removed = 0;
