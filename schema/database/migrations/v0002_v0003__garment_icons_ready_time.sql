-- Schema version 2 to 3. Runs inside the migration transaction with foreign
-- key enforcement off; the index and trigger files run after the last step.

-- Garment icons.
ALTER TABLE "items" ADD COLUMN "icon" TEXT;

-- A ticket's ready time; tickets already ready take their drop-off time.
DROP TRIGGER IF EXISTS "update_open_orders_timestamp";
ALTER TABLE "open_orders" ADD COLUMN "ready_at" TIMESTAMP;
UPDATE "open_orders" SET "ready_at" = "created_at" WHERE "status" = 'ready';

-- Terminal font and button height still on the old defaults move to the new ones.
DROP TRIGGER IF EXISTS "update_terminal_settings_timestamp";
UPDATE "terminal_settings" SET "value" = 'mona_sans'
WHERE "key" = 'ui_font_family' AND "value" = 'default';
UPDATE "terminal_settings" SET "value" = '44'
WHERE "key" = 'button_base_height' AND "value" = '40';

-- The name of amounts typed outside the catalog is no longer a store setting.
DELETE FROM "store_settings" WHERE "key" = 'custom_amount_name';
