-- Test fixture: turns a version 2 database back into the version 1 shape,
-- with data as version 1 kept it.
DROP TABLE "ticket_departures";
DROP TABLE "terminal_cash_registers";
DROP TABLE "cash_movements";
DROP TABLE "cash_sessions";
DROP TABLE "cash_registers";
DROP TABLE "held_orders";

CREATE TABLE "items_old" (
    "item_id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "display_order" INTEGER NOT NULL DEFAULT 0,
    "category_id" TEXT,
    "name" VARCHAR NOT NULL,
    "name_zh" VARCHAR,
    "short_code" VARCHAR,
    "price" INTEGER NOT NULL,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "tax_rate" NUMERIC NOT NULL DEFAULT 21,
    "notes" TEXT,
    "sort_export_code_name" TEXT GENERATED ALWAYS AS (COALESCE(NULLIF(TRIM("short_code"), ''), "name")) VIRTUAL NOT NULL,
    "sort_name" TEXT,
    "sort_short_code" TEXT,
    "unit" TEXT NOT NULL DEFAULT 'piece',
    UNIQUE ("tax_id", "store_type", "location_name", "short_code"),
    UNIQUE ("tax_id", "store_type", "location_name", "item_id"),
    FOREIGN KEY ("tax_id", "store_type", "location_name", "category_id")
        REFERENCES "categories" ("tax_id", "store_type", "location_name", "category_id")
        DEFERRABLE INITIALLY DEFERRED
);
INSERT INTO "items_old"
    ("item_id", "tax_id", "store_type", "location_name", "display_order", "category_id", "name", "name_zh",
     "short_code", "price", "created_at", "updated_at", "tax_rate", "notes", "sort_name", "sort_short_code", "unit")
SELECT i."item_id", i."tax_id", i."store_type", i."location_name", i."display_order", i."category_id", i."name",
       (SELECT '  ' || t."name" FROM "catalog_translations" AS t
        WHERE t."tax_id" = i."tax_id" AND t."store_type" = i."store_type" AND t."location_name" = i."location_name"
          AND t."target_type" = 'item' AND t."target_id" = CAST(i."item_id" AS TEXT) AND t."language" = 'cn'),
       i."short_code", i."price", i."created_at", i."updated_at", i."tax_rate", i."notes", lower(i."name"),
       i."short_code", i."unit"
FROM "items" AS i;
DROP TABLE "items";
ALTER TABLE "items_old" RENAME TO "items";
DROP TABLE "catalog_translations";

DROP INDEX "idx_garment_photos_held";
ALTER TABLE "garment_photos" DROP COLUMN "held_order_id";
ALTER TABLE "garment_photos" DROP COLUMN "held_item_index";

DROP INDEX "idx_orders_checkout";
DROP INDEX IF EXISTS "idx_orders_cancelled_at";
UPDATE "orders" SET "order_status" = 'completed', "cancelled_at" = NULL, "cancelled_terminal_id" = NULL
WHERE "order_status" = 'cancelled';
ALTER TABLE "orders" DROP COLUMN "checkout_id";
ALTER TABLE "orders" DROP COLUMN "line_discount_amount";
ALTER TABLE "orders" DROP COLUMN "returned_gift_card_number";
ALTER TABLE "orders" DROP COLUMN "cancelled_terminal_id";
ALTER TABLE "orders" DROP COLUMN "cancelled_at";
ALTER TABLE "orders" DROP COLUMN "client_amount_returned";

ALTER TABLE "order_items" DROP COLUMN "line_discount_amount";
ALTER TABLE "order_items" DROP COLUMN "source_open_order_item_id";
ALTER TABLE "order_payments" DROP COLUMN "is_pay_back";

DROP INDEX "idx_open_orders_status";
DROP INDEX "idx_open_orders_home_delivery";
ALTER TABLE "open_orders" DROP COLUMN "status";
ALTER TABLE "open_orders" DROP COLUMN "rack";
ALTER TABLE "open_orders" DROP COLUMN "is_home_delivery";
ALTER TABLE "open_orders" DROP COLUMN "has_picked_up_garments";

CREATE TABLE "fiscal_records_old" (
    "fiscal_record_id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "order_id" INTEGER NOT NULL,
    "provider" TEXT NOT NULL CHECK ("provider" IN ('verifactu', 'ticketbai')),
    "authority" TEXT NOT NULL CHECK ("authority" IN ('aeat', 'araba', 'bizkaia', 'gipuzkoa')),
    "environment" TEXT NOT NULL CHECK ("environment" IN ('test', 'production')),
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "operation_type" TEXT NOT NULL CHECK ("operation_type" IN ('issue', 'cancel')),
    "status" TEXT NOT NULL CHECK ("status" IN ('pending', 'error', 'completed')),
    "authority_status" TEXT,
    "authority_error_code" TEXT,
    "error_message" TEXT,
    "fiscal_identifier" TEXT,
    "fingerprint" TEXT,
    "previous_fingerprint" TEXT,
    "chain_position" INTEGER,
    "request_xml" TEXT,
    "response_xml" TEXT,
    "qr_payload" TEXT,
    "last_transport_error_message" TEXT,
    "last_attempt_at" TIMESTAMP,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "completed_at" TIMESTAMP,
    FOREIGN KEY ("tax_id", "store_type", "location_name")
        REFERENCES "store_locations" ("tax_id", "store_type", "location_name"),
    FOREIGN KEY ("tax_id", "store_type", "location_name", "order_id")
        REFERENCES "orders" ("tax_id", "store_type", "location_name", "order_id")
);
INSERT INTO "fiscal_records_old"
SELECT "fiscal_record_id", "order_id", "provider", "authority", "environment", "tax_id", "store_type",
       "location_name", replace("operation_type", '_correction', ''), "status", "authority_status",
       "authority_error_code", "error_message", "fiscal_identifier", "fingerprint", "previous_fingerprint",
       "chain_position", "request_xml", "response_xml", "qr_payload", "last_transport_error_message",
       "last_attempt_at", "created_at", "updated_at", "completed_at"
FROM "fiscal_records";
DROP TABLE "fiscal_records";
ALTER TABLE "fiscal_records_old" RENAME TO "fiscal_records";

-- The version 1 order list had no gift card and cancellation columns.
CREATE TABLE "query_order_groups_old" AS
SELECT "tax_id", "store_type", "location_name", "order_group_id", "display_order_id", "created_at", "client_id",
       "order_status", "total_amount", "invoice_number", "invoice_type", "client_name", "cashier_worker_id",
       "cash_amount", "card_amount", "amount_due", "payment_status"
FROM "query_order_groups";
CREATE TABLE "query_order_documents_old" AS
SELECT "tax_id", "store_type", "location_name", "order_id", "order_group_id", "terminal_id", "created_at",
       "order_status", "total_amount", "is_summary_source", "sales_orders", "refund_orders", "net_orders",
       "cash_total", "card_total", "grand_total"
FROM "query_order_documents";
DROP TABLE "query_order_documents";
DROP TABLE "query_order_groups";
ALTER TABLE "query_order_groups_old" RENAME TO "query_order_groups";
ALTER TABLE "query_order_documents_old" RENAME TO "query_order_documents";

UPDATE "global_settings" SET "value" = '["orders","gift_cards","clients"]' WHERE "key" = 'enabled_capabilities';
UPDATE "store_settings" SET "value" = 'A' WHERE "key" = 'invoice_series';

UPDATE "schema_version" SET "version" = 1;
