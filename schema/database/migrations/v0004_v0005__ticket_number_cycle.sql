-- Schema version 4 to 5. Runs inside the migration transaction with foreign
-- key enforcement off; the index and trigger files run after the last step.

-- Ticket numbers restart with each cycle of the store's months.
ALTER TABLE "order_sequence" ADD COLUMN "ticket_number_period" TEXT;

-- Departures are keyed by the ticket's id; older ones get a legacy id.
CREATE TABLE "ticket_departures_v5" (
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "ticket_number" INTEGER NOT NULL,
    "kind" TEXT NOT NULL,
    "departed_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "open_order_id" TEXT NOT NULL,
    PRIMARY KEY ("tax_id", "store_type", "location_name", "open_order_id"),
    FOREIGN KEY ("tax_id", "store_type", "location_name")
        REFERENCES "store_locations" ("tax_id", "store_type", "location_name")
);

INSERT INTO "ticket_departures_v5"
    ("tax_id", "store_type", "location_name", "ticket_number", "kind", "departed_at", "open_order_id")
SELECT "tax_id", "store_type", "location_name", "ticket_number", "kind", "departed_at",
       'legacy-' || "location_name" || '-' || "ticket_number"
FROM "ticket_departures";

DROP TABLE "ticket_departures";
ALTER TABLE "ticket_departures_v5" RENAME TO "ticket_departures";

-- Order lines name the ticket they came from: its line if still there, else
-- the ticket of that number in the store, else the departure of that number.
ALTER TABLE "order_items" ADD COLUMN "source_open_order_id" TEXT;
UPDATE "order_items"
SET "source_open_order_id" = COALESCE(
    (SELECT i."open_order_id" FROM "open_order_items" AS i
     WHERE i."open_order_item_id" = "order_items"."source_open_order_item_id"),
    (SELECT o."open_order_id" FROM "open_orders" AS o
     WHERE o."tax_id" = "order_items"."tax_id" AND o."store_type" = "order_items"."store_type"
       AND o."location_name" = "order_items"."location_name"
       AND o."ticket_number" = "order_items"."source_ticket_number"),
    (SELECT d."open_order_id" FROM "ticket_departures" AS d
     WHERE d."tax_id" = "order_items"."tax_id" AND d."store_type" = "order_items"."store_type"
       AND d."location_name" = "order_items"."location_name"
       AND d."ticket_number" = "order_items"."source_ticket_number"
     ORDER BY d."departed_at" DESC LIMIT 1))
WHERE "source_open_order_item_id" IS NOT NULL OR "source_ticket_number" IS NOT NULL;

-- Garment photos name their ticket; photos whose line is gone keep NULL.
ALTER TABLE "garment_photos" ADD COLUMN "open_order_id" TEXT;
UPDATE "garment_photos"
SET "open_order_id" = (
    SELECT i."open_order_id" FROM "open_order_items" AS i
    WHERE i."open_order_item_id" = "garment_photos"."open_order_item_id")
WHERE "open_order_item_id" IS NOT NULL;

-- Garment label numbers "n/N" on tickets and their lines.
ALTER TABLE "open_orders" ADD COLUMN "label_total" INTEGER NOT NULL DEFAULT 0;
ALTER TABLE "open_order_items" ADD COLUMN "first_label_number" INTEGER NOT NULL DEFAULT 1;
ALTER TABLE "open_order_items" ADD COLUMN "last_label_number" INTEGER NOT NULL DEFAULT 1;

-- Operation ids are recorded once per operation in recorded_operations.
DROP INDEX IF EXISTS "idx_orders_checkout";
ALTER TABLE "orders" DROP COLUMN "checkout_id";
DROP INDEX IF EXISTS "idx_cash_movements_checkout";
ALTER TABLE "cash_movements" DROP COLUMN "checkout_id";

CREATE TABLE "recorded_operations" (
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "operation_id" TEXT NOT NULL,
    "operation_name" TEXT NOT NULL,
    "response" TEXT,
    "app_version" TEXT NOT NULL,
    "recorded_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY ("tax_id", "store_type", "location_name", "operation_id"),
    FOREIGN KEY ("tax_id", "store_type", "location_name")
        REFERENCES "store_locations" ("tax_id", "store_type", "location_name")
);
