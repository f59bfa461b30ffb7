-- Test fixture: turns a version 4 database back into the version 3 shape.
CREATE TABLE "cash_movements_old" (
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
INSERT INTO "cash_movements_old"
SELECT "cash_movement_id", "tax_id", "store_type", "location_name", "cash_session_id", "movement_type", "amount",
       "reason", "worker_id", "created_at"
FROM "cash_movements";
DROP TABLE "cash_movements";
ALTER TABLE "cash_movements_old" RENAME TO "cash_movements";
CREATE INDEX "idx_cash_movements_session"
    ON "cash_movements" ("tax_id", "store_type", "location_name", "cash_session_id", "created_at");

DROP INDEX "idx_orders_checkout";
UPDATE "orders" SET "checkout_id" = 'op-' || "location_name" || '-' || "order_id";
CREATE UNIQUE INDEX "idx_orders_checkout"
    ON "orders" ("tax_id", "store_type", "location_name", "checkout_id")
    WHERE "checkout_id" IS NOT NULL;

ALTER TABLE "open_orders" DROP COLUMN "delivery_address";
UPDATE "held_orders" SET "draft" = json_remove("draft", '$.delivery_address');

UPDATE "schema_version" SET "version" = 3;
