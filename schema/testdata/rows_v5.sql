-- A few rows in every table of schema version 5, run with foreign keys on.
INSERT INTO "store_locations" ("tax_id", "store_type", "location_name") VALUES
    ('B11111111', 'laundry', 'Centro'), ('B11111111', 'laundry', 'Norte');
INSERT INTO "terminals" ("tax_id", "store_type", "location_name", "terminal_id", "terminal_name", "api_key",
                         "device_uuid", "is_host") VALUES
    ('B11111111', 'laundry', 'Centro', 'T1', 'Caja centro', 'key-1', 'dev-1', 1),
    ('B11111111', 'laundry', 'Norte', 'T2', 'Caja norte', 'key-2', 'dev-2', 0);
INSERT INTO "workers" ("worker_id", "tax_id", "store_type", "account", "full_name", "role") VALUES
    (1, 'B11111111', 'laundry', 'admin', 'Administrator', 'ADMIN'),
    (2, 'B11111111', 'laundry', 'ana', 'Ana', 'WORKER');
INSERT INTO "worker_credentials" ("worker_id", "password_hash") VALUES (1, '$2b$10$a'), (2, '$2b$10$b');
INSERT INTO "operation_logs" ("tax_id", "store_type", "location_name", "terminal_id", "worker_id", "action",
                              "target_type", "target_id", "payload_json") VALUES
    ('B11111111', 'laundry', 'Centro', 'T1', 1, 'password_reset', 'worker', '2', '{}');
INSERT INTO "role_navigation_visibility" VALUES
    ('B11111111', 'laundry', 'ADMIN', 'settings', 1), ('B11111111', 'laundry', 'WORKER', 'orders', 1);
INSERT INTO "global_settings" ("tax_id", "store_type", "key", "value") VALUES
    ('B11111111', 'laundry', 'enabled_capabilities', '["orders","clients"]'),
    ('B11111111', 'laundry', 'fiscal_provider', 'verifactu');
INSERT INTO "store_settings" ("tax_id", "store_type", "location_name", "key", "value") VALUES
    ('B11111111', 'laundry', 'Centro', 'invoice_series', 'A'),
    ('B11111111', 'laundry', 'Norte', 'invoice_series', 'B'),
    ('B11111111', 'laundry', 'Centro', 'shop_name', 'Centro');
INSERT INTO "terminal_settings" ("tax_id", "store_type", "location_name", "terminal_id", "key", "value") VALUES
    ('B11111111', 'laundry', 'Centro', 'T1', 'ui_font_family', 'mona_sans'),
    ('B11111111', 'laundry', 'Centro', 'T1', 'button_base_height', '44'),
    ('B11111111', 'laundry', 'Norte', 'T2', 'button_base_height', '52');
INSERT INTO "printers" VALUES
    ('P1', 'B11111111', 'laundry', 'Centro', 'Tickets', 'T1', '{"printer_connection_type":"tcp","printer_connection_host":"10.0.0.9","printer_connection_port":9100}');
INSERT INTO "printer_settings" VALUES ('P1', '{"paper_size":"80mm","is_cut_enabled":true}');
INSERT INTO "categories" ("category_id", "tax_id", "store_type", "location_name", "name", "display_order") VALUES
    ('c0ffee00c0ffee00c0ffee00c0ffee00', 'B11111111', 'laundry', 'Centro', 'Camisas', 1);
INSERT INTO "categories" ("tax_id", "store_type", "location_name", "name") VALUES
    ('B11111111', 'laundry', 'Centro', 'Abrigos');
INSERT INTO "items" ("item_id", "tax_id", "store_type", "location_name", "display_order", "category_id", "name",
                     "short_code", "price", "tax_rate", "unit", "icon") VALUES
    (1, 'B11111111', 'laundry', 'Centro', 1, 'c0ffee00c0ffee00c0ffee00c0ffee00', 'Camisa', 'CM', 350, 21, 'piece', 'shirt'),
    (2, 'B11111111', 'laundry', 'Centro', 2, NULL, 'Edredón', NULL, 1200, 10.5, 'kg', NULL);
INSERT INTO "catalog_translations" VALUES
    ('B11111111', 'laundry', 'Centro', 'item', '1', 'cn', '衬衫'),
    ('B11111111', 'laundry', 'Centro', 'category', 'c0ffee00c0ffee00c0ffee00c0ffee00', 'en', 'Shirts');
INSERT INTO "attribute_groups" ("attribute_group_id", "tax_id", "store_type", "location_name", "group_name",
                                "selection_mode") VALUES
    (1, 'B11111111', 'laundry', 'Centro', 'Planchado', 'single');
INSERT INTO "attribute_options" ("tax_id", "store_type", "location_name", "attribute_group_id", "option_value",
                                 "price_delta", "is_default") VALUES
    ('B11111111', 'laundry', 'Centro', 1, 'Con almidón', 50, 0),
    ('B11111111', 'laundry', 'Centro', 1, 'Sin almidón', 0, 1);
INSERT INTO "item_attribute_groups" ("tax_id", "store_type", "location_name", "item_id", "attribute_group_id") VALUES
    ('B11111111', 'laundry', 'Centro', 1, 1);
INSERT INTO "price_lists" ("price_list_id", "tax_id", "store_type", "location_name", "name") VALUES
    (1, 'B11111111', 'laundry', 'Centro', 'Hoteles');
INSERT INTO "price_list_prices" VALUES ('B11111111', 'laundry', 'Centro', 1, 1, 300);
INSERT INTO "clients" ("client_id", "tax_id", "store_type", "phone", "client_name", "client_address", "balance") VALUES
    (1, 'B11111111', 'laundry', '+34600000001', 'Lucía Pérez', 'Calle Mayor 1', 500),
    (2, 'B11111111', 'laundry', NULL, 'Hotel Sol', 'Avenida del Mar 7', 0);
INSERT INTO "query_client_names" VALUES
    (1, 'B11111111', 'laundry', 'lucia perez'), (1, 'B11111111', 'laundry', 'perez'),
    (2, 'B11111111', 'laundry', 'hotel sol');
INSERT INTO "orders" ("tax_id", "store_type", "location_name", "terminal_id", "order_id", "invoice_number",
                      "client_id", "cashier_worker_id", "subtotal", "tax_amount", "total_amount", "invoice_type",
                      "order_group_id", "created_at") VALUES
    ('B11111111', 'laundry', 'Centro', 'T1', 1, 'A-F2-0000001', 1, 1, 1000, 210, 1210, 'simplified', 1, '2025-01-10T10:00:00Z'),
    ('B11111111', 'laundry', 'Norte', 'T2', 1, 'B-F2-0000001', NULL, 2, 500, 105, 605, 'simplified', 1, '2025-01-11T10:00:00Z');
INSERT INTO "orders" ("tax_id", "store_type", "location_name", "terminal_id", "order_id", "invoice_number",
                      "subtotal", "total_amount", "invoice_type", "order_group_id", "source_order_id",
                      "invoice_related_order_id", "created_at") VALUES
    ('B11111111', 'laundry', 'Centro', 'T1', 2, 'A-R5-0000001', -1000, -1210, 'refund', 1, 1, 1, '2025-01-12T10:00:00Z');
INSERT INTO "order_items" ("order_item_id", "tax_id", "store_type", "location_name", "terminal_id", "order_id",
                           "item_id", "name", "price", "quantity", "tax_rate", "line_total_amount",
                           "source_ticket_number", "source_open_order_item_id", "source_open_order_id") VALUES
    (1, 'B11111111', 'laundry', 'Centro', 'T1', 1, 1, 'Camisa', 350, 2, 21, 700, 7, 1,
     '11111111-1111-4111-8111-111111111111'),
    (2, 'B11111111', 'laundry', 'Centro', 'T1', 1, 2, 'Edredón', 1200, 0.25, 10.5, 300, 5, NULL, 'legacy-Centro-5');
INSERT INTO "order_items" ("order_item_id", "tax_id", "store_type", "location_name", "order_id", "name", "price",
                           "quantity", "tax_rate", "source_order_item_id") VALUES
    (3, 'B11111111', 'laundry', 'Centro', 2, 'Camisa', -350, 2, 21, 1);
INSERT INTO "order_payments" ("tax_id", "store_type", "location_name", "order_id", "payment_sequence",
                              "payment_method", "amount", "paid_at", "terminal_id", "cashier_worker_id",
                              "provider", "reference") VALUES
    ('B11111111', 'laundry', 'Centro', 1, 1, 'card', 1210, '2025-01-10T10:00:00Z', 'T1', 1, 'redsys_tpvpc', 'R-1'),
    ('B11111111', 'laundry', 'Norte', 1, 1, 'cash', 605, '2025-01-11T10:00:00Z', 'T2', 2, NULL, NULL),
    ('B11111111', 'laundry', 'Centro', 2, 1, 'cash', -1210, '2025-01-12T10:00:00Z', 'T1', 1, NULL, NULL);
INSERT INTO "order_tax_breakdown" ("tax_id", "store_type", "location_name", "order_id", "tax_rate",
                                   "taxable_base", "tax_amount") VALUES
    ('B11111111', 'laundry', 'Centro', 1, 21, 1000, 210),
    ('B11111111', 'laundry', 'Norte', 1, 21, 500, 105);
INSERT INTO "query_order_groups" VALUES
    ('B11111111', 'laundry', 'Centro', 1, 2, '2025-01-10T10:00:00Z', 1, 'completed', 0, 'A-R5-0000001', 'refund',
     'Lucía Pérez', 1, -1210, 1210, 0, 'refunded', 0);
INSERT INTO "query_order_documents" VALUES
    ('B11111111', 'laundry', 'Centro', 1, 1, 'T1', '2025-01-10T10:00:00Z', 'completed', 1210, 1, 1, 0, 1, 0, 1210,
     1210, NULL);
INSERT INTO "fiscal_records" ("fiscal_record_id", "order_id", "provider", "authority", "environment", "tax_id",
                              "store_type", "location_name", "operation_type", "status", "fingerprint",
                              "chain_position", "request_xml") VALUES
    (1, 1, 'verifactu', 'aeat', 'test', 'B11111111', 'laundry', 'Centro', 'issue', 'completed', 'H1', 1,
     '<sf:RegistroAlta/>'),
    (2, 2, 'verifactu', 'aeat', 'test', 'B11111111', 'laundry', 'Centro', 'issue_correction', 'pending', 'H2', 2,
     '<sf:RegistroAlta><sf:Subsanacion>S</sf:Subsanacion></sf:RegistroAlta>');
INSERT INTO "gift_cards" ("tax_id", "store_type", "card_number", "amount", "status", "source_order_location_name",
                          "source_order_id") VALUES
    ('B11111111', 'laundry', 'GC-0001', 1000, 'active', 'Centro', 2),
    ('B11111111', 'laundry', 'GC-0002', 500, 'active', NULL, NULL);
INSERT INTO "open_orders" ("open_order_id", "tax_id", "store_type", "location_name", "ticket_number", "client_id",
                           "delivery_date", "order_id", "created_at", "status", "rack", "is_home_delivery",
                           "ready_at", "delivery_address") VALUES
    ('11111111-1111-4111-8111-111111111111', 'B11111111', 'laundry', 'Centro', 7, 1, '2025-01-15', 1,
     '2025-01-10 10:00:00', 'ready', 'R3', 1, '2025-01-10 10:00:00', 'Calle Mayor 1'),
    ('22222222-2222-4222-8222-222222222222', 'B11111111', 'laundry', 'Norte', 3, NULL, NULL, NULL,
     '2025-01-11 09:00:00', 'received', NULL, 0, NULL, NULL);
INSERT INTO "open_order_items" ("open_order_item_id", "tax_id", "store_type", "location_name", "open_order_id",
                                "item_id", "name", "price", "quantity", "tax_rate", "position") VALUES
    (1, 'B11111111', 'laundry', 'Centro', '11111111-1111-4111-8111-111111111111', 1, 'Camisa', 350, 2, 21, 1),
    (2, 'B11111111', 'laundry', 'Norte', '22222222-2222-4222-8222-222222222222', NULL, 'Arreglo', 800, 1, 21, 1);
INSERT INTO "ticket_departures" VALUES
    ('B11111111', 'laundry', 'Centro', 5, 'picked_up', '2025-01-09 18:00:00', 'legacy-Centro-5'),
    ('B11111111', 'laundry', 'Norte', 2, 'cancelled', '2025-01-09 19:00:00', 'legacy-Norte-2');
INSERT INTO "held_orders" ("held_order_id", "tax_id", "store_type", "location_name", "client_id", "draft") VALUES
    ('33333333-3333-4333-8333-333333333333', 'B11111111', 'laundry', 'Centro', 2,
     '{"delivery_date":null,"is_home_delivery":true,"delivery_address":"Avenida del Mar 7","notes":null,"items":[]}');
INSERT INTO "garment_photos" ("garment_photo_id", "tax_id", "store_type", "location_name", "open_order_item_id",
                              "content_type", "held_order_id", "held_item_index", "open_order_id") VALUES
    ('44444444-4444-4444-8444-444444444444', 'B11111111', 'laundry', 'Centro', 1, 'image/jpeg', NULL, NULL,
     '11111111-1111-4111-8111-111111111111'),
    ('55555555-5555-4555-8555-555555555555', 'B11111111', 'laundry', 'Centro', NULL, 'image/png',
     '33333333-3333-4333-8333-333333333333', 0, NULL);
INSERT INTO "order_sequence" ("tax_id", "store_type", "location_name", "current_order_id", "current_ticket_number")
VALUES ('B11111111', 'laundry', 'Centro', 2, 7), ('B11111111', 'laundry', 'Norte', 1, 3);
INSERT INTO "cash_registers" ("cash_register_id", "tax_id", "store_type", "location_name", "name") VALUES
    (1, 'B11111111', 'laundry', 'Centro', 'Caja 1'), (2, 'B11111111', 'laundry', 'Norte', 'Caja 1');
INSERT INTO "terminal_cash_registers" VALUES ('B11111111', 'laundry', 'Centro', 'T1', '2025-01-01T00:00:00Z', 1);
INSERT INTO "cash_sessions" ("cash_session_id", "tax_id", "store_type", "location_name", "cash_register_id",
                             "opened_at", "opened_worker_id", "opened_terminal_id", "opening_amount") VALUES
    (1, 'B11111111', 'laundry', 'Centro', 1, '2025-01-10T08:00:00Z', 1, 'T1', 10000);
INSERT INTO "cash_movements" ("cash_movement_id", "tax_id", "store_type", "location_name", "cash_session_id",
                              "movement_type", "amount", "reason", "worker_id", "terminal_id", "created_at") VALUES
    (7, 'B11111111', 'laundry', 'Centro', 1, 'pay_in', 2000, 'Cambio', 1, NULL, '2025-01-10T09:00:00Z'),
    (8, 'B11111111', 'laundry', 'Centro', 1, 'pay_out', 500, NULL, 1, 'T1', '2025-01-10T12:00:00Z');
INSERT INTO "recorded_operations" ("tax_id", "store_type", "location_name", "operation_id", "operation_name",
                                   "response", "app_version") VALUES
    ('B11111111', 'laundry', 'Centro', '66666666-6666-4666-8666-666666666666', 'orders/refund', '{"ok":true}', '1.0.0');
