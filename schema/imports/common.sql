-- Tables of every import session's staging database (session.sqlite),
-- created in this order. Outside any shop scope.

CREATE TABLE IF NOT EXISTS import_session ( -- @scope global
  singleton INT PRIMARY KEY NOT NULL CHECK (singleton = 1),
  owner TEXT NOT NULL,
  file_name TEXT NOT NULL,
  session_token TEXT NOT NULL,
  tax_id TEXT NOT NULL,
  store_type TEXT NOT NULL,
  location_name TEXT NOT NULL,
  terminal_id TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('ready', 'processing', 'completed')),
  active_job_id TEXT,
  created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS raw_rows ( -- @scope global
  raw_row_index INT PRIMARY KEY NOT NULL,
  raw_values TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS import_jobs ( -- @scope global
  job_id TEXT PRIMARY KEY NOT NULL,
  payload TEXT NOT NULL
);
