-- Schema version 3 to 4. Runs inside the migration transaction with foreign
-- key enforcement off; the index and trigger files run after the last step.

-- Cash in and out carry the recording operation's id and terminal. Older
-- movements get ids derived from their row ids and no terminal; the store
-- columns come from the movement's shift where it exists.
CREATE TABLE "cash_movements_v4" (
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

INSERT INTO "cash_movements_v4"
    ("cash_movement_id", "tax_id", "store_type", "location_name", "cash_session_id", "movement_type",
     "amount", "reason", "worker_id", "terminal_id", "checkout_id", "created_at")
SELECT m."cash_movement_id",
       COALESCE(s."tax_id", m."tax_id"), COALESCE(s."store_type", m."store_type"),
       COALESCE(s."location_name", m."location_name"),
       m."cash_session_id", m."movement_type", m."amount", m."reason", m."worker_id", NULL,
       '00000000-0000-0000-0000-' || printf('%012d', m."cash_movement_id"),
       m."created_at"
FROM "cash_movements" AS m
LEFT JOIN "cash_sessions" AS s ON s."cash_session_id" = m."cash_session_id"
ORDER BY m."cash_movement_id";

DROP TABLE "cash_movements";
ALTER TABLE "cash_movements_v4" RENAME TO "cash_movements";
CREATE UNIQUE INDEX "idx_cash_movements_checkout"
    ON "cash_movements" ("tax_id", "store_type", "location_name", "checkout_id");

-- A correction writes several documents under one operation.
DROP INDEX IF EXISTS "idx_orders_checkout";
CREATE INDEX "idx_orders_checkout"
    ON "orders" ("tax_id", "store_type", "location_name", "checkout_id")
    WHERE "checkout_id" IS NOT NULL;

-- Tickets and held drop-offs going home take their client's address.
DROP TRIGGER IF EXISTS "update_open_orders_timestamp";
DROP TRIGGER IF EXISTS "update_held_orders_timestamp";

ALTER TABLE "open_orders" ADD COLUMN "delivery_address" TEXT;
UPDATE "open_orders"
SET "delivery_address" = (
    SELECT NULLIF(TRIM(c."client_address"), '') FROM "clients" AS c
    WHERE c."tax_id" = "open_orders"."tax_id" AND c."store_type" = "open_orders"."store_type"
      AND c."client_id" = "open_orders"."client_id")
WHERE "is_home_delivery" AND "client_id" IS NOT NULL;

-- The draft gains its delivery_address member, third in member order.
UPDATE "held_orders"
SET "draft" = json_object(
    'delivery_date', json("draft" -> '$.delivery_date'),
    'is_home_delivery', json("draft" -> '$.is_home_delivery'),
    'delivery_address', CASE
        WHEN json_extract("draft", '$.is_home_delivery') AND "client_id" IS NOT NULL THEN (
            SELECT NULLIF(TRIM(c."client_address"), '') FROM "clients" AS c
            WHERE c."tax_id" = "held_orders"."tax_id" AND c."store_type" = "held_orders"."store_type"
              AND c."client_id" = "held_orders"."client_id")
        END,
    'notes', json("draft" -> '$.notes'),
    'items', json("draft" -> '$.items'))
WHERE json_valid("draft") AND json_type("draft", '$.delivery_address') IS NULL;
