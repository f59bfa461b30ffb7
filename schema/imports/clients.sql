-- Tables of a client import session, after the common ones.

CREATE TABLE IF NOT EXISTS rows ( -- @scope global
  import_row_id TEXT PRIMARY KEY NOT NULL,
  raw_row_index INTEGER NOT NULL,
  status TEXT NOT NULL,
  issue_reason TEXT,
  issue_field TEXT,
  client_id INTEGER,
  phone TEXT,
  client_tax_id TEXT,
  client_name TEXT,
  email TEXT,
  client_city TEXT,
  client_address TEXT,
  client_postal_code TEXT,
  description TEXT,
  source_phone TEXT,
  source_client_tax_id TEXT,
  source_client_name TEXT,
  source_email TEXT,
  source_client_city TEXT,
  source_client_address TEXT,
  source_client_postal_code TEXT,
  source_description TEXT,
  existing_client_id INTEGER,
  existing_phone TEXT,
  existing_client_tax_id TEXT,
  existing_client_name TEXT,
  removed INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS summary_metrics ( -- @scope global
  key TEXT PRIMARY KEY NOT NULL,
  value INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS client_import_seen_identity ( -- @scope global
  identity TEXT PRIMARY KEY NOT NULL
);
