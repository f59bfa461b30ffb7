-- Triggers of schema version 5. Each is dropped and created again, so the
-- file also runs over an existing schema.

DROP TRIGGER IF EXISTS "update_workers_timestamp";
CREATE TRIGGER "update_workers_timestamp" AFTER UPDATE ON "workers" FOR EACH ROW
BEGIN
    UPDATE "workers" SET "updated_at" = CURRENT_TIMESTAMP WHERE "worker_id" = NEW."worker_id";
END;
