-- Indexes of schema version 5. Written to run over an existing schema too.

CREATE INDEX IF NOT EXISTS "idx_workers_scope" ON "workers" ("tax_id", "store_type");
CREATE INDEX IF NOT EXISTS "idx_workers_account" ON "workers" ("tax_id", "store_type", "account");
CREATE INDEX IF NOT EXISTS "idx_workers_is_active" ON "workers" ("tax_id", "store_type", "is_active");
CREATE INDEX IF NOT EXISTS "idx_workers_role" ON "workers" ("tax_id", "store_type", "role");
