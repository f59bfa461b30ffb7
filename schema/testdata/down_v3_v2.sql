-- Test fixture: turns a version 3 database back into the version 2 shape,
-- with settings still on the version 2 values.
ALTER TABLE "items" DROP COLUMN "icon";
ALTER TABLE "open_orders" DROP COLUMN "ready_at";

UPDATE "terminal_settings" SET "value" = 'default' WHERE "key" = 'ui_font_family' AND "value" = 'mona_sans';
UPDATE "terminal_settings" SET "value" = '40' WHERE "key" = 'button_base_height' AND "value" = '44';
INSERT INTO "store_settings" ("tax_id", "store_type", "location_name", "key", "value")
VALUES ('B11111111', 'laundry', 'Centro', 'custom_amount_name', 'Importe libre');

UPDATE "schema_version" SET "version" = 2;
