-- Triggers of schema version 5. Each one is dropped and created again, so
-- the file also runs over an existing schema (after a migration).

-- updated_at follows every UPDATE of a row.

DROP TRIGGER IF EXISTS "update_store_locations_timestamp";
CREATE TRIGGER "update_store_locations_timestamp" AFTER UPDATE ON "store_locations" FOR EACH ROW
BEGIN
    UPDATE "store_locations" SET "updated_at" = CURRENT_TIMESTAMP WHERE "rowid" = NEW."rowid";
END;

DROP TRIGGER IF EXISTS "update_terminals_timestamp";
CREATE TRIGGER "update_terminals_timestamp" AFTER UPDATE ON "terminals" FOR EACH ROW
BEGIN
    UPDATE "terminals" SET "updated_at" = CURRENT_TIMESTAMP WHERE "rowid" = NEW."rowid";
END;

DROP TRIGGER IF EXISTS "update_workers_timestamp";
CREATE TRIGGER "update_workers_timestamp" AFTER UPDATE ON "workers" FOR EACH ROW
BEGIN
    UPDATE "workers" SET "updated_at" = CURRENT_TIMESTAMP WHERE "rowid" = NEW."rowid";
END;

DROP TRIGGER IF EXISTS "update_operation_logs_timestamp";
CREATE TRIGGER "update_operation_logs_timestamp" AFTER UPDATE ON "operation_logs" FOR EACH ROW
BEGIN
    UPDATE "operation_logs" SET "updated_at" = CURRENT_TIMESTAMP WHERE "rowid" = NEW."rowid";
END;

DROP TRIGGER IF EXISTS "update_global_settings_timestamp";
CREATE TRIGGER "update_global_settings_timestamp" AFTER UPDATE ON "global_settings" FOR EACH ROW
BEGIN
    UPDATE "global_settings" SET "updated_at" = CURRENT_TIMESTAMP WHERE "rowid" = NEW."rowid";
END;

DROP TRIGGER IF EXISTS "update_store_settings_timestamp";
CREATE TRIGGER "update_store_settings_timestamp" AFTER UPDATE ON "store_settings" FOR EACH ROW
BEGIN
    UPDATE "store_settings" SET "updated_at" = CURRENT_TIMESTAMP WHERE "rowid" = NEW."rowid";
END;

DROP TRIGGER IF EXISTS "update_terminal_settings_timestamp";
CREATE TRIGGER "update_terminal_settings_timestamp" AFTER UPDATE ON "terminal_settings" FOR EACH ROW
BEGIN
    UPDATE "terminal_settings" SET "updated_at" = CURRENT_TIMESTAMP WHERE "rowid" = NEW."rowid";
END;

DROP TRIGGER IF EXISTS "update_categories_timestamp";
CREATE TRIGGER "update_categories_timestamp" AFTER UPDATE ON "categories" FOR EACH ROW
BEGIN
    UPDATE "categories" SET "updated_at" = CURRENT_TIMESTAMP WHERE "rowid" = NEW."rowid";
END;

DROP TRIGGER IF EXISTS "update_items_timestamp";
CREATE TRIGGER "update_items_timestamp" AFTER UPDATE ON "items" FOR EACH ROW
BEGIN
    UPDATE "items" SET "updated_at" = CURRENT_TIMESTAMP WHERE "rowid" = NEW."rowid";
END;

DROP TRIGGER IF EXISTS "update_attribute_groups_timestamp";
CREATE TRIGGER "update_attribute_groups_timestamp" AFTER UPDATE ON "attribute_groups" FOR EACH ROW
BEGIN
    UPDATE "attribute_groups" SET "updated_at" = CURRENT_TIMESTAMP WHERE "rowid" = NEW."rowid";
END;

DROP TRIGGER IF EXISTS "update_attribute_options_timestamp";
CREATE TRIGGER "update_attribute_options_timestamp" AFTER UPDATE ON "attribute_options" FOR EACH ROW
BEGIN
    UPDATE "attribute_options" SET "updated_at" = CURRENT_TIMESTAMP WHERE "rowid" = NEW."rowid";
END;

DROP TRIGGER IF EXISTS "update_item_attribute_groups_timestamp";
CREATE TRIGGER "update_item_attribute_groups_timestamp" AFTER UPDATE ON "item_attribute_groups" FOR EACH ROW
BEGIN
    UPDATE "item_attribute_groups" SET "updated_at" = CURRENT_TIMESTAMP WHERE "rowid" = NEW."rowid";
END;

DROP TRIGGER IF EXISTS "update_price_lists_timestamp";
CREATE TRIGGER "update_price_lists_timestamp" AFTER UPDATE ON "price_lists" FOR EACH ROW
BEGIN
    UPDATE "price_lists" SET "updated_at" = CURRENT_TIMESTAMP WHERE "rowid" = NEW."rowid";
END;

DROP TRIGGER IF EXISTS "update_clients_timestamp";
CREATE TRIGGER "update_clients_timestamp" AFTER UPDATE ON "clients" FOR EACH ROW
BEGIN
    UPDATE "clients" SET "updated_at" = CURRENT_TIMESTAMP WHERE "rowid" = NEW."rowid";
END;

DROP TRIGGER IF EXISTS "update_open_orders_timestamp";
CREATE TRIGGER "update_open_orders_timestamp" AFTER UPDATE ON "open_orders" FOR EACH ROW
BEGIN
    UPDATE "open_orders" SET "updated_at" = CURRENT_TIMESTAMP WHERE "rowid" = NEW."rowid";
END;

DROP TRIGGER IF EXISTS "update_open_order_items_timestamp";
CREATE TRIGGER "update_open_order_items_timestamp" AFTER UPDATE ON "open_order_items" FOR EACH ROW
BEGIN
    UPDATE "open_order_items" SET "updated_at" = CURRENT_TIMESTAMP WHERE "rowid" = NEW."rowid";
END;

DROP TRIGGER IF EXISTS "update_held_orders_timestamp";
CREATE TRIGGER "update_held_orders_timestamp" AFTER UPDATE ON "held_orders" FOR EACH ROW
BEGIN
    UPDATE "held_orders" SET "updated_at" = CURRENT_TIMESTAMP WHERE "rowid" = NEW."rowid";
END;

DROP TRIGGER IF EXISTS "update_orders_timestamp";
CREATE TRIGGER "update_orders_timestamp" AFTER UPDATE ON "orders" FOR EACH ROW
BEGIN
    UPDATE "orders" SET "updated_at" = CURRENT_TIMESTAMP WHERE "rowid" = NEW."rowid";
END;

DROP TRIGGER IF EXISTS "update_fiscal_records_timestamp";
CREATE TRIGGER "update_fiscal_records_timestamp" AFTER UPDATE ON "fiscal_records" FOR EACH ROW
BEGIN
    UPDATE "fiscal_records" SET "updated_at" = CURRENT_TIMESTAMP WHERE "rowid" = NEW."rowid";
END;

DROP TRIGGER IF EXISTS "update_gift_cards_timestamp";
CREATE TRIGGER "update_gift_cards_timestamp" AFTER UPDATE ON "gift_cards" FOR EACH ROW
BEGIN
    UPDATE "gift_cards" SET "updated_at" = CURRENT_TIMESTAMP WHERE "rowid" = NEW."rowid";
END;

-- A password change counts as a change of its worker.
DROP TRIGGER IF EXISTS "update_worker_credentials_timestamp";
CREATE TRIGGER "update_worker_credentials_timestamp" AFTER UPDATE ON "worker_credentials" FOR EACH ROW
BEGIN
    UPDATE "workers" SET "updated_at" = CURRENT_TIMESTAMP WHERE "worker_id" = NEW."worker_id";
END;

-- Orders are never deleted and their identity never changes.
DROP TRIGGER IF EXISTS "prevent_orders_delete";
CREATE TRIGGER "prevent_orders_delete" BEFORE DELETE ON "orders" FOR EACH ROW
BEGIN
    SELECT RAISE(ABORT, 'orders delete forbidden');
END;

DROP TRIGGER IF EXISTS "prevent_orders_core_update";
CREATE TRIGGER "prevent_orders_core_update" BEFORE UPDATE ON "orders" FOR EACH ROW
WHEN NEW."order_id" IS NOT OLD."order_id"
    OR NEW."invoice_type" IS NOT OLD."invoice_type"
    OR NEW."order_group_id" IS NOT OLD."order_group_id"
    OR NEW."source_order_id" IS NOT OLD."source_order_id"
    OR NEW."invoice_related_order_id" IS NOT OLD."invoice_related_order_id"
    OR NEW."created_at" IS NOT OLD."created_at"
BEGIN
    SELECT RAISE(ABORT, 'orders core fields are immutable');
END;

-- Fiscal records: never deleted; the reported facts never change; a completed
-- record keeps its outcome. NULL compares as '' (as 0 for chain_position).
DROP TRIGGER IF EXISTS "prevent_fiscal_records_delete";
CREATE TRIGGER "prevent_fiscal_records_delete" BEFORE DELETE ON "fiscal_records" FOR EACH ROW
BEGIN
    SELECT RAISE(ABORT, 'fiscal records delete forbidden');
END;

DROP TRIGGER IF EXISTS "prevent_fiscal_records_core_update";
CREATE TRIGGER "prevent_fiscal_records_core_update" BEFORE UPDATE ON "fiscal_records" FOR EACH ROW
WHEN NEW."order_id" IS NOT OLD."order_id"
    OR COALESCE(NEW."provider", '') <> COALESCE(OLD."provider", '')
    OR COALESCE(NEW."authority", '') <> COALESCE(OLD."authority", '')
    OR COALESCE(NEW."environment", '') <> COALESCE(OLD."environment", '')
    OR COALESCE(NEW."tax_id", '') <> COALESCE(OLD."tax_id", '')
    OR COALESCE(NEW."store_type", '') <> COALESCE(OLD."store_type", '')
    OR COALESCE(NEW."location_name", '') <> COALESCE(OLD."location_name", '')
    OR COALESCE(NEW."operation_type", '') <> COALESCE(OLD."operation_type", '')
    OR COALESCE(NEW."chain_position", 0) <> COALESCE(OLD."chain_position", 0)
    OR COALESCE(NEW."fiscal_identifier", '') <> COALESCE(OLD."fiscal_identifier", '')
    OR COALESCE(NEW."fingerprint", '') <> COALESCE(OLD."fingerprint", '')
    OR COALESCE(NEW."previous_fingerprint", '') <> COALESCE(OLD."previous_fingerprint", '')
    OR COALESCE(NEW."request_xml", '') <> COALESCE(OLD."request_xml", '')
    OR COALESCE(NEW."qr_payload", '') <> COALESCE(OLD."qr_payload", '')
    OR COALESCE(NEW."created_at", '') <> COALESCE(OLD."created_at", '')
BEGIN
    SELECT RAISE(ABORT, 'fiscal record core fields are immutable');
END;

DROP TRIGGER IF EXISTS "prevent_fiscal_records_completed_outcome_update";
CREATE TRIGGER "prevent_fiscal_records_completed_outcome_update" BEFORE UPDATE ON "fiscal_records" FOR EACH ROW
WHEN OLD."status" = 'completed' AND (NEW."status" IS NOT OLD."status"
    OR NEW."authority_status" IS NOT OLD."authority_status"
    OR NEW."authority_error_code" IS NOT OLD."authority_error_code"
    OR NEW."error_message" IS NOT OLD."error_message"
    OR NEW."response_xml" IS NOT OLD."response_xml"
    OR NEW."last_transport_error_message" IS NOT OLD."last_transport_error_message"
    OR NEW."last_attempt_at" IS NOT OLD."last_attempt_at"
    OR NEW."completed_at" IS NOT OLD."completed_at")
BEGIN
    SELECT RAISE(ABORT, 'completed fiscal record fields are immutable');
END;
