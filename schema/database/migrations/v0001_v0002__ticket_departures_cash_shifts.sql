-- Schema version 1 to 2. Runs inside the migration transaction with foreign
-- key enforcement off; the index and trigger files run after the last step.

-- Ticket departures: a ticket leaving the store is recorded by its number.
CREATE TABLE "ticket_departures" (
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "ticket_number" INTEGER NOT NULL,
    "kind" TEXT NOT NULL,
    "departed_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY ("tax_id", "store_type", "location_name", "ticket_number"),
    FOREIGN KEY ("tax_id", "store_type", "location_name")
        REFERENCES "store_locations" ("tax_id", "store_type", "location_name")
);

-- Item names in other languages; the Chinese names move here.
CREATE TABLE "catalog_translations" (
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "target_type" VARCHAR NOT NULL CHECK ("target_type" IN ('item', 'category')),
    "target_id" TEXT NOT NULL,
    "language" VARCHAR NOT NULL,
    "name" VARCHAR NOT NULL,
    PRIMARY KEY ("tax_id", "store_type", "location_name", "target_type", "target_id", "language"),
    FOREIGN KEY ("tax_id", "store_type", "location_name")
        REFERENCES "store_locations" ("tax_id", "store_type", "location_name")
);

INSERT INTO "catalog_translations"
    ("tax_id", "store_type", "location_name", "target_type", "target_id", "language", "name")
SELECT "tax_id", "store_type", "location_name", 'item', CAST("item_id" AS TEXT), 'cn', TRIM("name_zh")
FROM "items"
WHERE "name_zh" IS NOT NULL AND TRIM("name_zh") <> '';

ALTER TABLE "items" DROP COLUMN "name_zh";
ALTER TABLE "items" DROP COLUMN "sort_name";
ALTER TABLE "items" DROP COLUMN "sort_short_code";

-- Cash registers, shifts and their cash in and out.
CREATE TABLE "cash_registers" (
    "cash_register_id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "name" VARCHAR NOT NULL CHECK ("name" <> ''),
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE ("tax_id", "store_type", "location_name", "cash_register_id"),
    UNIQUE ("tax_id", "store_type", "location_name", "name"),
    FOREIGN KEY ("tax_id", "store_type", "location_name")
        REFERENCES "store_locations" ("tax_id", "store_type", "location_name")
);

INSERT INTO "cash_registers" ("tax_id", "store_type", "location_name", "name")
SELECT "tax_id", "store_type", "location_name", 'Caja 1'
FROM "store_locations"
ORDER BY "tax_id", "store_type", "location_name";

CREATE TABLE "terminal_cash_registers" (
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "terminal_id" VARCHAR NOT NULL,
    "effective_at" TIMESTAMP NOT NULL,
    "cash_register_id" INTEGER NOT NULL,
    PRIMARY KEY ("tax_id", "store_type", "location_name", "terminal_id", "effective_at"),
    FOREIGN KEY ("tax_id", "store_type", "location_name", "cash_register_id")
        REFERENCES "cash_registers" ("tax_id", "store_type", "location_name", "cash_register_id")
);

CREATE TABLE "cash_sessions" (
    "cash_session_id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "cash_register_id" INTEGER NOT NULL,
    "status" TEXT NOT NULL DEFAULT 'open' CHECK ("status" IN ('open', 'closed')),
    "opened_at" TIMESTAMP NOT NULL,
    "opened_worker_id" INTEGER NOT NULL,
    "opened_terminal_id" VARCHAR NOT NULL,
    "opening_amount" INTEGER NOT NULL CHECK ("opening_amount" >= 0),
    "closed_at" TIMESTAMP,
    "closed_worker_id" INTEGER,
    "closed_terminal_id" VARCHAR,
    "counted_amount" INTEGER CHECK ("counted_amount" >= 0),
    "expected_amount" INTEGER,
    "cash_sales_amount" INTEGER,
    "pay_in_amount" INTEGER,
    "pay_out_amount" INTEGER,
    "card_count" INTEGER,
    "card_amount" INTEGER,
    "adjustment_count" INTEGER,
    "adjustment_amount" INTEGER,
    "cancellation_count" INTEGER,
    "cancellation_amount" INTEGER,
    "refund_count" INTEGER,
    "refund_amount" INTEGER,
    UNIQUE ("tax_id", "store_type", "location_name", "cash_session_id"),
    CHECK (("status" = 'open') = ("closed_at" IS NULL)
           AND ("closed_at" IS NULL) = ("closed_worker_id" IS NULL)
           AND ("closed_at" IS NULL) = ("closed_terminal_id" IS NULL)
           AND ("closed_at" IS NULL) = ("counted_amount" IS NULL)
           AND ("closed_at" IS NULL) = ("expected_amount" IS NULL)
           AND ("closed_at" IS NULL) = ("cash_sales_amount" IS NULL)
           AND ("closed_at" IS NULL) = ("pay_in_amount" IS NULL)
           AND ("closed_at" IS NULL) = ("pay_out_amount" IS NULL)
           AND ("closed_at" IS NULL) = ("card_count" IS NULL)
           AND ("closed_at" IS NULL) = ("card_amount" IS NULL)
           AND ("closed_at" IS NULL) = ("adjustment_count" IS NULL)
           AND ("closed_at" IS NULL) = ("adjustment_amount" IS NULL)
           AND ("closed_at" IS NULL) = ("cancellation_count" IS NULL)
           AND ("closed_at" IS NULL) = ("cancellation_amount" IS NULL)
           AND ("closed_at" IS NULL) = ("refund_count" IS NULL)
           AND ("closed_at" IS NULL) = ("refund_amount" IS NULL)),
    FOREIGN KEY ("tax_id", "store_type", "location_name")
        REFERENCES "store_locations" ("tax_id", "store_type", "location_name"),
    FOREIGN KEY ("tax_id", "store_type", "location_name", "cash_register_id")
        REFERENCES "cash_registers" ("tax_id", "store_type", "location_name", "cash_register_id")
);

CREATE TABLE "cash_movements" (
    "cash_movement_id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "cash_session_id" INTEGER NOT NULL REFERENCES "cash_sessions" ("cash_session_id"),
    "movement_type" TEXT NOT NULL CHECK ("movement_type" IN ('pay_in', 'pay_out')),
    "amount" INTEGER NOT NULL CHECK ("amount" > 0),
    "reason" TEXT CHECK ("reason" <> ''),
    "worker_id" INTEGER NOT NULL,
    "created_at" TIMESTAMP NOT NULL
);

-- Held drop-offs and the photos on their lines.
CREATE TABLE "held_orders" (
    "held_order_id" TEXT NOT NULL PRIMARY KEY,
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "client_id" INTEGER,
    "draft" TEXT NOT NULL,
    "taken_open_order_id" TEXT,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY ("tax_id", "store_type", "location_name")
        REFERENCES "store_locations" ("tax_id", "store_type", "location_name")
);

ALTER TABLE "garment_photos" ADD COLUMN "held_order_id" TEXT;
ALTER TABLE "garment_photos" ADD COLUMN "held_item_index" INTEGER;

-- Order cancellation, line discounts and the operation that wrote an order.
ALTER TABLE "orders" ADD COLUMN "client_amount_returned" INTEGER NOT NULL DEFAULT 0;
ALTER TABLE "orders" ADD COLUMN "cancelled_at" TIMESTAMP
    CHECK (("cancelled_at" IS NULL) = ("order_status" <> 'cancelled'));
ALTER TABLE "orders" ADD COLUMN "cancelled_terminal_id" VARCHAR
    CHECK (("cancelled_terminal_id" IS NULL) = ("cancelled_at" IS NULL));
ALTER TABLE "orders" ADD COLUMN "returned_gift_card_number" VARCHAR;
ALTER TABLE "orders" ADD COLUMN "line_discount_amount" INTEGER NOT NULL DEFAULT 0;
ALTER TABLE "orders" ADD COLUMN "checkout_id" TEXT;
CREATE UNIQUE INDEX "idx_orders_checkout"
    ON "orders" ("tax_id", "store_type", "location_name", "checkout_id")
    WHERE "checkout_id" IS NOT NULL;

ALTER TABLE "order_items" ADD COLUMN "line_discount_amount" INTEGER NOT NULL DEFAULT 0;
ALTER TABLE "order_items" ADD COLUMN "source_open_order_item_id" INTEGER;

-- Pay-back payment rows.
ALTER TABLE "order_payments" ADD COLUMN "is_pay_back" BOOLEAN NOT NULL DEFAULT 0
    CHECK ("is_pay_back" IN (0, 1));

-- Home delivery and the received and ready ticket states.
ALTER TABLE "open_orders" ADD COLUMN "status" TEXT NOT NULL DEFAULT 'received';
ALTER TABLE "open_orders" ADD COLUMN "rack" TEXT;
ALTER TABLE "open_orders" ADD COLUMN "is_home_delivery" BOOLEAN NOT NULL DEFAULT FALSE;
ALTER TABLE "open_orders" ADD COLUMN "has_picked_up_garments" BOOLEAN NOT NULL DEFAULT FALSE;

-- Fiscal records admit corrections; Verifactu records sent as a correction
-- of a rejected record become "issue_correction".
CREATE TABLE "fiscal_records_v2" (
    "fiscal_record_id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "order_id" INTEGER NOT NULL,
    "provider" TEXT NOT NULL CHECK ("provider" IN ('verifactu', 'ticketbai')),
    "authority" TEXT NOT NULL CHECK ("authority" IN ('aeat', 'araba', 'bizkaia', 'gipuzkoa')),
    "environment" TEXT NOT NULL CHECK ("environment" IN ('test', 'production')),
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "operation_type" TEXT NOT NULL
        CHECK ("operation_type" IN ('issue', 'cancel', 'issue_correction', 'cancel_correction')),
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

INSERT INTO "fiscal_records_v2"
SELECT "fiscal_record_id", "order_id", "provider", "authority", "environment", "tax_id", "store_type",
       "location_name",
       CASE WHEN "provider" = 'verifactu' AND "operation_type" = 'issue'
                 AND instr("request_xml", '<sf:Subsanacion>S</sf:Subsanacion>') > 0
            THEN 'issue_correction' ELSE "operation_type" END,
       "status", "authority_status", "authority_error_code", "error_message", "fiscal_identifier",
       "fingerprint", "previous_fingerprint", "chain_position", "request_xml", "response_xml",
       "qr_payload", "last_transport_error_message", "last_attempt_at", "created_at", "updated_at",
       "completed_at"
FROM "fiscal_records"
ORDER BY "fiscal_record_id";

DROP TABLE "fiscal_records";
ALTER TABLE "fiscal_records_v2" RENAME TO "fiscal_records";

-- The order list tables are rebuilt empty; the migration refills them.
DROP TABLE "query_order_documents";
DROP TABLE "query_order_groups";

CREATE TABLE "query_order_groups" (
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "order_group_id" INTEGER NOT NULL,
    "display_order_id" INTEGER NOT NULL,
    "created_at" TIMESTAMP NOT NULL,
    "client_id" INTEGER,
    "order_status" VARCHAR NOT NULL,
    "total_amount" INTEGER NOT NULL,
    "invoice_number" VARCHAR NOT NULL,
    "invoice_type" VARCHAR NOT NULL,
    "client_name" VARCHAR,
    "cashier_worker_id" INTEGER,
    "cash_amount" INTEGER NOT NULL,
    "card_amount" INTEGER NOT NULL,
    "amount_due" INTEGER NOT NULL,
    "payment_status" VARCHAR NOT NULL,
    "gift_card_amount_used" INTEGER NOT NULL,
    PRIMARY KEY ("tax_id", "store_type", "location_name", "order_group_id"),
    FOREIGN KEY ("tax_id", "store_type", "location_name", "order_group_id")
        REFERENCES "orders" ("tax_id", "store_type", "location_name", "order_id"),
    FOREIGN KEY ("tax_id", "store_type", "location_name", "display_order_id")
        REFERENCES "orders" ("tax_id", "store_type", "location_name", "order_id")
);

CREATE TABLE "query_order_documents" (
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "order_id" INTEGER NOT NULL,
    "order_group_id" INTEGER NOT NULL,
    "terminal_id" VARCHAR NOT NULL,
    "created_at" TIMESTAMP NOT NULL,
    "order_status" VARCHAR NOT NULL,
    "total_amount" INTEGER NOT NULL,
    "is_summary_source" BOOLEAN NOT NULL,
    "sales_orders" INTEGER NOT NULL,
    "refund_orders" INTEGER NOT NULL,
    "net_orders" INTEGER NOT NULL,
    "cash_total" INTEGER NOT NULL,
    "card_total" INTEGER NOT NULL,
    "grand_total" INTEGER NOT NULL,
    "cancelled_at" TIMESTAMP,
    PRIMARY KEY ("tax_id", "store_type", "location_name", "order_id"),
    FOREIGN KEY ("tax_id", "store_type", "location_name", "order_id")
        REFERENCES "orders" ("tax_id", "store_type", "location_name", "order_id"),
    FOREIGN KEY ("tax_id", "store_type", "location_name", "order_group_id")
        REFERENCES "query_order_groups" ("tax_id", "store_type", "location_name", "order_group_id")
);

-- Settings are rewritten without touching updated_at.
DROP TRIGGER IF EXISTS "update_global_settings_timestamp";
DROP TRIGGER IF EXISTS "update_store_settings_timestamp";

-- Gift cards are no capability: remove them from the stored compact JSON lists.
UPDATE "global_settings"
SET "value" = REPLACE(REPLACE(REPLACE("value", ',"gift_cards"', ''), '"gift_cards",', ''), '"gift_cards"', '')
WHERE "key" = 'enabled_capabilities' AND instr("value", '"gift_cards"') > 0;

-- Stores of one tax ID that share an invoice series: every store after the
-- first (in store type and name order) takes the next letter no store of the
-- tax ID uses.
WITH RECURSIVE
    "letters" ("letter", "n") AS (
        SELECT 'A', 1
        UNION ALL
        SELECT char(unicode("letter") + 1), "n" + 1 FROM "letters" WHERE "n" < 26),
    "clashing" AS (
        SELECT s."rowid" AS "row_id", s."tax_id",
               ROW_NUMBER() OVER (PARTITION BY s."tax_id" ORDER BY s."store_type", s."location_name") AS "n"
        FROM "store_settings" AS s
        WHERE s."key" = 'invoice_series'
          AND EXISTS (
              SELECT 1 FROM "store_settings" AS o
              WHERE o."key" = 'invoice_series' AND o."tax_id" = s."tax_id" AND o."value" = s."value"
                AND (o."store_type", o."location_name") < (s."store_type", s."location_name"))),
    "free" AS (
        SELECT t."tax_id", l."letter",
               ROW_NUMBER() OVER (PARTITION BY t."tax_id" ORDER BY l."letter") AS "n"
        FROM (SELECT DISTINCT "tax_id" FROM "clashing") AS t
        CROSS JOIN "letters" AS l
        WHERE NOT EXISTS (
            SELECT 1 FROM "store_settings" AS u
            WHERE u."key" = 'invoice_series' AND u."tax_id" = t."tax_id" AND u."value" = l."letter")),
    "renamed" AS (
        SELECT c."row_id", f."letter"
        FROM "clashing" AS c JOIN "free" AS f ON f."tax_id" = c."tax_id" AND f."n" = c."n")
UPDATE "store_settings"
SET "value" = (SELECT r."letter" FROM "renamed" AS r WHERE r."row_id" = "store_settings"."rowid")
WHERE "rowid" IN (SELECT "row_id" FROM "renamed");
