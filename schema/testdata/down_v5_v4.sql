-- Test fixture: turns a version 5 database back into the version 4 shape.
DROP TABLE "recorded_operations";

CREATE TABLE "cash_movements_old" (
    "cash_movement_id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "cash_session_id" INTEGER NOT NULL,
    "movement_type" TEXT NOT NULL CHECK ("movement_type" IN ('pay_in', 'pay_out')),
    "amount" INTEGER NOT NULL CHECK ("amount" > 0),
    "reason" TEXT CHECK ("reason" <> ''),
    "worker_id" INTEGER NOT NULL,
    "terminal_id" VARCHAR,
    "checkout_id" TEXT NOT NULL,
    "created_at" TIMESTAMP NOT NULL,
    FOREIGN KEY ("tax_id", "store_type", "location_name", "cash_session_id")
        REFERENCES "cash_sessions" ("tax_id", "store_type", "location_name", "cash_session_id")
);
INSERT INTO "cash_movements_old"
SELECT "cash_movement_id", "tax_id", "store_type", "location_name", "cash_session_id", "movement_type", "amount",
       "reason", "worker_id", "terminal_id", lower(hex(randomblob(16))), "created_at"
FROM "cash_movements";
DROP TABLE "cash_movements";
ALTER TABLE "cash_movements_old" RENAME TO "cash_movements";
CREATE UNIQUE INDEX "idx_cash_movements_checkout"
    ON "cash_movements" ("tax_id", "store_type", "location_name", "checkout_id");
CREATE INDEX "idx_cash_movements_session"
    ON "cash_movements" ("tax_id", "store_type", "location_name", "cash_session_id", "created_at");

ALTER TABLE "orders" ADD COLUMN "checkout_id" TEXT;
UPDATE "orders" SET "checkout_id" = 'op-' || "location_name";
CREATE INDEX "idx_orders_checkout"
    ON "orders" ("tax_id", "store_type", "location_name", "checkout_id")
    WHERE "checkout_id" IS NOT NULL;

ALTER TABLE "open_orders" DROP COLUMN "label_total";
ALTER TABLE "open_order_items" DROP COLUMN "first_label_number";
ALTER TABLE "open_order_items" DROP COLUMN "last_label_number";

DROP INDEX "idx_garment_photos_open_order";
ALTER TABLE "garment_photos" DROP COLUMN "open_order_id";
DROP INDEX "idx_order_items_ticket";
ALTER TABLE "order_items" DROP COLUMN "source_open_order_id";
ALTER TABLE "order_sequence" DROP COLUMN "ticket_number_period";

CREATE TABLE "ticket_departures_old" (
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
INSERT INTO "ticket_departures_old"
SELECT "tax_id", "store_type", "location_name", "ticket_number", "kind", "departed_at" FROM "ticket_departures";
DROP TABLE "ticket_departures";
ALTER TABLE "ticket_departures_old" RENAME TO "ticket_departures";

UPDATE "schema_version" SET "version" = 4;
