-- Main database, schema version 5.
-- Annotations: a "-- @scope ..." line before a table (tenant when absent:
-- parent=<table> columns=<local> references=<parent column>, global, tenant),
-- "-- @money", "-- @decimal", "-- @json" after a column ("-- @json ordered": objects
-- are written in their own member order instead of sorted).
-- Foreign keys are listed in reverse registry order, so that SQLite's
-- foreign key ids follow the registry.

-- @scope global
CREATE TABLE "schema_version" (
    "id" INTEGER PRIMARY KEY CHECK ("id" = 1),
    "version" INTEGER NOT NULL,
    "applied_at" TEXT NOT NULL
);

-- Stores, terminals, workers ------------------------------------------------

-- @scope tenant
CREATE TABLE "store_locations" (
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "is_active" BOOLEAN NOT NULL DEFAULT TRUE,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY ("tax_id", "store_type", "location_name")
);

-- @scope tenant
CREATE TABLE "terminals" (
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "terminal_id" VARCHAR NOT NULL,
    "terminal_name" VARCHAR NOT NULL,
    "api_key" VARCHAR,
    "device_uuid" VARCHAR,
    "last_online_at" TIMESTAMP,
    "is_host" BOOLEAN NOT NULL DEFAULT FALSE,
    "is_active" BOOLEAN NOT NULL DEFAULT TRUE,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY ("tax_id", "store_type", "location_name", "terminal_id"),
    UNIQUE ("tax_id", "terminal_id"),
    UNIQUE ("tax_id", "api_key"),
    UNIQUE ("tax_id", "store_type", "device_uuid"),
    FOREIGN KEY ("tax_id", "store_type", "location_name")
        REFERENCES "store_locations" ("tax_id", "store_type", "location_name")
);

-- @scope tenant
CREATE TABLE "workers" (
    "worker_id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "account" VARCHAR NOT NULL,
    "full_name" VARCHAR NOT NULL,
    "role" VARCHAR NOT NULL DEFAULT 'WORKER',
    "is_active" BOOLEAN NOT NULL DEFAULT TRUE,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "avatar_key" VARCHAR,
    UNIQUE ("tax_id", "store_type", "account")
);

-- @scope parent=workers columns=worker_id references=worker_id
CREATE TABLE "worker_credentials" (
    "worker_id" INT PRIMARY KEY REFERENCES "workers" ("worker_id") ON DELETE CASCADE,
    "password_hash" VARCHAR NOT NULL
);

-- @scope tenant
CREATE TABLE "operation_logs" (
    "log_id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "terminal_id" VARCHAR,
    "worker_id" INTEGER,
    "action" VARCHAR NOT NULL,
    "target_type" VARCHAR NOT NULL,
    "target_id" VARCHAR,
    "message" TEXT,
    "payload_json" TEXT,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- @scope tenant
CREATE TABLE "role_navigation_visibility" (
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "role" VARCHAR NOT NULL CHECK ("role" IN ('ADMIN', 'MANAGER', 'WORKER')),
    "page_code" VARCHAR NOT NULL,
    "visible" BOOLEAN NOT NULL CHECK ("visible" IN (0, 1)),
    PRIMARY KEY ("tax_id", "store_type", "role", "page_code"),
    CHECK ("page_code" NOT IN ('settings', 'administration', 'page_directory')
           OR ("role" = 'ADMIN' AND "visible" = 1)
           OR ("role" IN ('MANAGER', 'WORKER') AND "visible" = 0))
);

-- Settings -------------------------------------------------------------------

-- @scope tenant
CREATE TABLE "global_settings" (
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "key" VARCHAR NOT NULL,
    "value" TEXT NOT NULL,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY ("tax_id", "store_type", "key")
);

-- @scope tenant
CREATE TABLE "store_settings" (
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "key" VARCHAR NOT NULL,
    "value" TEXT NOT NULL,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY ("tax_id", "store_type", "location_name", "key")
);

-- @scope tenant
CREATE TABLE "terminal_settings" (
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "terminal_id" VARCHAR NOT NULL,
    "key" VARCHAR NOT NULL,
    "value" TEXT NOT NULL,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY ("tax_id", "store_type", "location_name", "terminal_id", "key"),
    FOREIGN KEY ("tax_id", "store_type", "location_name", "terminal_id")
        REFERENCES "terminals" ("tax_id", "store_type", "location_name", "terminal_id")
);

-- Printers -------------------------------------------------------------------

-- @scope tenant
CREATE TABLE "printers" (
    "printer_id" TEXT NOT NULL PRIMARY KEY,
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "name" TEXT NOT NULL,
    "execution_terminal_id" VARCHAR NOT NULL,
    "connection" TEXT NOT NULL CHECK (json_valid("connection")),
    UNIQUE ("tax_id", "store_type", "location_name", "printer_id"),
    FOREIGN KEY ("tax_id", "store_type", "location_name", "execution_terminal_id")
        REFERENCES "terminals" ("tax_id", "store_type", "location_name", "terminal_id")
);

-- @scope parent=printers columns=printer_id references=printer_id
CREATE TABLE "printer_settings" (
    "printer_id" TEXT NOT NULL PRIMARY KEY REFERENCES "printers" ("printer_id") ON DELETE CASCADE,
    "settings" TEXT NOT NULL CHECK (json_valid("settings"))
);

-- Catalog --------------------------------------------------------------------

-- @scope tenant
CREATE TABLE "categories" (
    "category_id" TEXT NOT NULL PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "name" VARCHAR NOT NULL,
    "display_order" INTEGER NOT NULL DEFAULT 0,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE ("tax_id", "store_type", "location_name", "name"),
    UNIQUE ("tax_id", "store_type", "location_name", "category_id")
);

-- @scope tenant
CREATE TABLE "items" (
    "item_id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "display_order" INTEGER NOT NULL DEFAULT 0,
    "category_id" TEXT,
    "name" VARCHAR NOT NULL,
    "short_code" VARCHAR,
    "price" INTEGER NOT NULL,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "tax_rate" NUMERIC NOT NULL DEFAULT 21, -- @decimal
    "notes" TEXT,
    "sort_export_code_name" TEXT GENERATED ALWAYS AS (COALESCE(NULLIF(TRIM("short_code"), ''), "name")) VIRTUAL NOT NULL,
    "unit" TEXT NOT NULL DEFAULT 'piece',
    "icon" TEXT,
    UNIQUE ("tax_id", "store_type", "location_name", "short_code"),
    UNIQUE ("tax_id", "store_type", "location_name", "item_id"),
    FOREIGN KEY ("tax_id", "store_type", "location_name", "category_id")
        REFERENCES "categories" ("tax_id", "store_type", "location_name", "category_id")
        DEFERRABLE INITIALLY DEFERRED
);

-- @scope tenant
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

-- @scope tenant
CREATE TABLE "attribute_groups" (
    "attribute_group_id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "group_name" VARCHAR NOT NULL,
    "is_required" BOOLEAN NOT NULL DEFAULT TRUE,
    "group_order" INTEGER NOT NULL DEFAULT 0,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "selection_mode" TEXT NOT NULL DEFAULT 'single' CHECK ("selection_mode" IN ('single', 'multiple')),
    UNIQUE ("tax_id", "store_type", "location_name", "group_name")
);

-- @scope tenant
CREATE TABLE "attribute_options" (
    "attribute_option_id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "attribute_group_id" INTEGER NOT NULL REFERENCES "attribute_groups" ("attribute_group_id") ON DELETE CASCADE,
    "option_value" VARCHAR NOT NULL,
    "price_delta" INTEGER NOT NULL DEFAULT 0, -- @money
    "is_default" BOOLEAN NOT NULL DEFAULT FALSE,
    "display_order" INTEGER NOT NULL DEFAULT 0,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE ("tax_id", "store_type", "location_name", "attribute_group_id", "option_value")
);

-- @scope tenant
CREATE TABLE "item_attribute_groups" (
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "item_id" INTEGER NOT NULL,
    "attribute_group_id" INTEGER NOT NULL,
    "display_order" INTEGER NOT NULL DEFAULT 0,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY ("tax_id", "store_type", "location_name", "item_id", "attribute_group_id"),
    FOREIGN KEY ("tax_id", "store_type", "location_name", "item_id")
        REFERENCES "items" ("tax_id", "store_type", "location_name", "item_id") ON DELETE CASCADE,
    FOREIGN KEY ("attribute_group_id")
        REFERENCES "attribute_groups" ("attribute_group_id") ON DELETE CASCADE
);

-- @scope tenant
CREATE TABLE "price_lists" (
    "price_list_id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "name" VARCHAR NOT NULL,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE ("tax_id", "store_type", "location_name", "price_list_id"),
    FOREIGN KEY ("tax_id", "store_type", "location_name")
        REFERENCES "store_locations" ("tax_id", "store_type", "location_name")
);

-- @scope tenant
CREATE TABLE "price_list_prices" (
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "price_list_id" INTEGER NOT NULL,
    "item_id" INTEGER NOT NULL,
    "price" INTEGER NOT NULL CHECK ("price" >= 0), -- @money
    PRIMARY KEY ("tax_id", "store_type", "location_name", "price_list_id", "item_id"),
    FOREIGN KEY ("tax_id", "store_type", "location_name", "price_list_id")
        REFERENCES "price_lists" ("tax_id", "store_type", "location_name", "price_list_id"),
    FOREIGN KEY ("tax_id", "store_type", "location_name", "item_id")
        REFERENCES "items" ("tax_id", "store_type", "location_name", "item_id")
);

-- Clients --------------------------------------------------------------------

-- @scope tenant
CREATE TABLE "clients" (
    "client_id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "phone" VARCHAR,
    "client_tax_id" VARCHAR,
    "client_name" VARCHAR,
    "email" VARCHAR,
    "client_city" VARCHAR,
    "client_address" VARCHAR,
    "client_postal_code" VARCHAR,
    "description" TEXT,
    "balance" INTEGER NOT NULL DEFAULT 0, -- @money
    "total_spent" INTEGER NOT NULL DEFAULT 0, -- @money
    "total_orders" INTEGER NOT NULL DEFAULT 0,
    "visit_count" INTEGER NOT NULL DEFAULT 0,
    "last_visit_at" TIMESTAMP,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE ("tax_id", "store_type", "client_id")
);

-- @scope tenant
CREATE TABLE "query_client_names" (
    "client_id" INTEGER NOT NULL,
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "name_tail" VARCHAR NOT NULL,
    PRIMARY KEY ("client_id", "name_tail"),
    FOREIGN KEY ("tax_id", "store_type", "client_id")
        REFERENCES "clients" ("tax_id", "store_type", "client_id")
        DEFERRABLE INITIALLY DEFERRED
);

-- Tickets --------------------------------------------------------------------

-- @scope tenant
CREATE TABLE "open_orders" (
    "open_order_id" TEXT NOT NULL PRIMARY KEY,
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "ticket_number" INTEGER NOT NULL,
    "client_id" INTEGER,
    "delivery_date" DATE,
    "notes" TEXT,
    "order_id" INTEGER,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "status" TEXT NOT NULL DEFAULT 'received',
    "rack" TEXT,
    "is_home_delivery" BOOLEAN NOT NULL DEFAULT FALSE,
    "has_picked_up_garments" BOOLEAN NOT NULL DEFAULT FALSE,
    "ready_at" TIMESTAMP,
    "delivery_address" TEXT,
    "label_total" INTEGER NOT NULL DEFAULT 0,
    UNIQUE ("tax_id", "store_type", "location_name", "ticket_number"),
    FOREIGN KEY ("tax_id", "store_type", "location_name")
        REFERENCES "store_locations" ("tax_id", "store_type", "location_name"),
    FOREIGN KEY ("tax_id", "store_type", "client_id")
        REFERENCES "clients" ("tax_id", "store_type", "client_id"),
    FOREIGN KEY ("tax_id", "store_type", "location_name", "order_id")
        REFERENCES "orders" ("tax_id", "store_type", "location_name", "order_id")
);

-- @scope tenant
CREATE TABLE "open_order_items" (
    "open_order_item_id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "open_order_id" TEXT NOT NULL REFERENCES "open_orders" ("open_order_id"),
    "item_id" INTEGER,
    "name" VARCHAR NOT NULL,
    "price" INTEGER NOT NULL, -- @money
    "quantity" NUMERIC NOT NULL, -- @decimal
    "tax_rate" NUMERIC NOT NULL, -- @decimal
    "notes" TEXT,
    "selected_attributes" TEXT,
    "line_discount_percentage" NUMERIC NOT NULL DEFAULT 0, -- @decimal
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "position" INTEGER NOT NULL,
    "unit" TEXT NOT NULL DEFAULT 'piece',
    "first_label_number" INTEGER NOT NULL DEFAULT 1,
    "last_label_number" INTEGER NOT NULL DEFAULT 1
);

-- @scope tenant
CREATE TABLE "ticket_departures" (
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

-- @scope tenant
CREATE TABLE "held_orders" (
    "held_order_id" TEXT NOT NULL PRIMARY KEY,
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "client_id" INTEGER,
    "draft" TEXT NOT NULL, -- @json ordered
    "taken_open_order_id" TEXT,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY ("tax_id", "store_type", "location_name")
        REFERENCES "store_locations" ("tax_id", "store_type", "location_name")
);

-- @scope tenant
CREATE TABLE "garment_photos" (
    "garment_photo_id" TEXT NOT NULL PRIMARY KEY,
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "open_order_item_id" INTEGER,
    "content_type" VARCHAR NOT NULL,
    "released_at" TIMESTAMP,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "held_order_id" TEXT,
    "held_item_index" INTEGER,
    "open_order_id" TEXT
);

-- @scope tenant
CREATE TABLE "order_sequence" (
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "current_order_id" INTEGER NOT NULL DEFAULT 0,
    "current_ticket_number" INTEGER NOT NULL DEFAULT 0,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "ticket_number_period" TEXT,
    PRIMARY KEY ("tax_id", "store_type", "location_name"),
    FOREIGN KEY ("tax_id", "store_type", "location_name")
        REFERENCES "store_locations" ("tax_id", "store_type", "location_name")
);

-- Orders ---------------------------------------------------------------------

-- @scope tenant
CREATE TABLE "orders" (
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "terminal_id" VARCHAR NOT NULL,
    "order_id" INTEGER NOT NULL,
    "invoice_number" VARCHAR NOT NULL,
    "client_id" INTEGER,
    "client_phone" VARCHAR,
    "client_tax_id" VARCHAR,
    "client_name" VARCHAR,
    "client_email" TEXT,
    "client_address" VARCHAR,
    "client_postal_code" VARCHAR,
    "client_city" VARCHAR,
    "cashier_worker_id" INTEGER,
    "subtotal" INTEGER NOT NULL, -- @money
    "tax_amount" INTEGER NOT NULL DEFAULT 0, -- @money
    "discount_percentage" NUMERIC NOT NULL DEFAULT 0, -- @decimal
    "percent_discount_amount" INTEGER NOT NULL DEFAULT 0, -- @money
    "fixed_discount_amount" INTEGER NOT NULL DEFAULT 0, -- @money
    "gift_card_amount_used" INTEGER NOT NULL DEFAULT 0, -- @money
    "client_amount_used" INTEGER NOT NULL DEFAULT 0, -- @money
    "discount_amount" INTEGER NOT NULL DEFAULT 0, -- @money
    "total_amount" INTEGER NOT NULL, -- @money
    "tax_type" TEXT NOT NULL DEFAULT 'iva',
    "invoice_type" VARCHAR NOT NULL,
    "order_status" VARCHAR NOT NULL DEFAULT 'completed',
    "notes" TEXT,
    "order_group_id" INTEGER NOT NULL,
    "source_order_id" INTEGER,
    "invoice_related_order_id" INTEGER,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "fixed_discount_label" VARCHAR,
    "client_amount_returned" INTEGER NOT NULL DEFAULT 0, -- @money
    "cancelled_at" TIMESTAMP CHECK (("cancelled_at" IS NULL) = ("order_status" <> 'cancelled')),
    "cancelled_terminal_id" VARCHAR CHECK (("cancelled_terminal_id" IS NULL) = ("cancelled_at" IS NULL)),
    "returned_gift_card_number" VARCHAR,
    "line_discount_amount" INTEGER NOT NULL DEFAULT 0, -- @money
    PRIMARY KEY ("tax_id", "store_type", "location_name", "order_id"),
    UNIQUE ("tax_id", "store_type", "location_name", "invoice_number"),
    FOREIGN KEY ("tax_id", "store_type", "location_name")
        REFERENCES "store_locations" ("tax_id", "store_type", "location_name"),
    FOREIGN KEY ("tax_id", "store_type", "location_name", "order_group_id")
        REFERENCES "orders" ("tax_id", "store_type", "location_name", "order_id"),
    FOREIGN KEY ("tax_id", "store_type", "location_name", "source_order_id")
        REFERENCES "orders" ("tax_id", "store_type", "location_name", "order_id"),
    FOREIGN KEY ("tax_id", "store_type", "location_name", "invoice_related_order_id")
        REFERENCES "orders" ("tax_id", "store_type", "location_name", "order_id")
);

-- @scope tenant
CREATE TABLE "order_items" (
    "order_item_id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "terminal_id" VARCHAR,
    "order_id" INTEGER NOT NULL,
    "item_id" INTEGER,
    "name" VARCHAR NOT NULL,
    "price" INTEGER NOT NULL, -- @money
    "quantity" NUMERIC NOT NULL, -- @decimal
    "tax_rate" NUMERIC NOT NULL, -- @decimal
    "line_subtotal" INTEGER NOT NULL DEFAULT 0, -- @money
    "line_tax_amount" INTEGER NOT NULL DEFAULT 0, -- @money
    "line_total_amount" INTEGER NOT NULL DEFAULT 0, -- @money
    "notes" TEXT,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "selected_attributes" TEXT,
    "line_discount_percentage" NUMERIC NOT NULL DEFAULT 0, -- @decimal
    "adjustment_kind" VARCHAR,
    "gift_card_number" VARCHAR,
    "source_order_item_id" INTEGER REFERENCES "order_items" ("order_item_id"),
    "source_ticket_number" INTEGER,
    "unit" TEXT NOT NULL DEFAULT 'piece',
    "line_discount_amount" INTEGER NOT NULL DEFAULT 0, -- @money
    "source_open_order_item_id" INTEGER,
    "source_open_order_id" TEXT,
    FOREIGN KEY ("tax_id", "store_type", "location_name", "order_id")
        REFERENCES "orders" ("tax_id", "store_type", "location_name", "order_id")
);

-- @scope tenant
CREATE TABLE "order_payments" (
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "order_id" INTEGER NOT NULL,
    "payment_sequence" INTEGER NOT NULL CHECK ("payment_sequence" > 0),
    "payment_method" VARCHAR NOT NULL CHECK ("payment_method" IN ('cash', 'card')),
    "amount" INTEGER NOT NULL CHECK ("amount" <> 0), -- @money
    "paid_at" TIMESTAMP NOT NULL,
    "terminal_id" VARCHAR NOT NULL,
    "cashier_worker_id" INTEGER NOT NULL,
    "provider" VARCHAR CHECK ("provider" IS NULL OR "provider" = 'redsys_tpvpc'),
    "reference" VARCHAR CHECK ("reference" IS NULL OR "reference" <> ''),
    "is_pay_back" BOOLEAN NOT NULL DEFAULT 0 CHECK ("is_pay_back" IN (0, 1)),
    PRIMARY KEY ("tax_id", "store_type", "location_name", "order_id", "payment_sequence"),
    CHECK (("provider" IS NULL) = ("reference" IS NULL)),
    FOREIGN KEY ("tax_id", "store_type", "location_name", "order_id")
        REFERENCES "orders" ("tax_id", "store_type", "location_name", "order_id")
);

-- @scope tenant
CREATE TABLE "order_tax_breakdown" (
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "order_id" INTEGER NOT NULL,
    "tax_rate" NUMERIC NOT NULL, -- @decimal
    "taxable_base" INTEGER NOT NULL,
    "tax_amount" INTEGER NOT NULL,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY ("tax_id", "store_type", "location_name", "order_id", "tax_rate"),
    FOREIGN KEY ("tax_id", "store_type", "location_name", "order_id")
        REFERENCES "orders" ("tax_id", "store_type", "location_name", "order_id")
);

-- Order list (derived from orders and order_payments) -----------------------

-- @scope tenant
CREATE TABLE "query_order_groups" (
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "order_group_id" INTEGER NOT NULL,
    "display_order_id" INTEGER NOT NULL,
    "created_at" TIMESTAMP NOT NULL,
    "client_id" INTEGER,
    "order_status" VARCHAR NOT NULL,
    "total_amount" INTEGER NOT NULL, -- @money
    "invoice_number" VARCHAR NOT NULL,
    "invoice_type" VARCHAR NOT NULL,
    "client_name" VARCHAR,
    "cashier_worker_id" INTEGER,
    "cash_amount" INTEGER NOT NULL, -- @money
    "card_amount" INTEGER NOT NULL, -- @money
    "amount_due" INTEGER NOT NULL, -- @money
    "payment_status" VARCHAR NOT NULL,
    "gift_card_amount_used" INTEGER NOT NULL, -- @money
    PRIMARY KEY ("tax_id", "store_type", "location_name", "order_group_id"),
    FOREIGN KEY ("tax_id", "store_type", "location_name", "order_group_id")
        REFERENCES "orders" ("tax_id", "store_type", "location_name", "order_id"),
    FOREIGN KEY ("tax_id", "store_type", "location_name", "display_order_id")
        REFERENCES "orders" ("tax_id", "store_type", "location_name", "order_id")
);

-- @scope tenant
CREATE TABLE "query_order_documents" (
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "order_id" INTEGER NOT NULL,
    "order_group_id" INTEGER NOT NULL,
    "terminal_id" VARCHAR NOT NULL,
    "created_at" TIMESTAMP NOT NULL,
    "order_status" VARCHAR NOT NULL,
    "total_amount" INTEGER NOT NULL, -- @money
    "is_summary_source" BOOLEAN NOT NULL,
    "sales_orders" INTEGER NOT NULL,
    "refund_orders" INTEGER NOT NULL,
    "net_orders" INTEGER NOT NULL,
    "cash_total" INTEGER NOT NULL, -- @money
    "card_total" INTEGER NOT NULL, -- @money
    "grand_total" INTEGER NOT NULL, -- @money
    "cancelled_at" TIMESTAMP,
    PRIMARY KEY ("tax_id", "store_type", "location_name", "order_id"),
    FOREIGN KEY ("tax_id", "store_type", "location_name", "order_id")
        REFERENCES "orders" ("tax_id", "store_type", "location_name", "order_id"),
    FOREIGN KEY ("tax_id", "store_type", "location_name", "order_group_id")
        REFERENCES "query_order_groups" ("tax_id", "store_type", "location_name", "order_group_id")
);

-- Fiscal records --------------------------------------------------------------

-- @scope tenant
CREATE TABLE "fiscal_records" (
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

-- Gift cards ------------------------------------------------------------------

-- @scope tenant
CREATE TABLE "gift_cards" (
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "card_number" VARCHAR NOT NULL CHECK ("card_number" = UPPER("card_number")),
    "amount" INTEGER NOT NULL,
    "status" VARCHAR NOT NULL DEFAULT 'active',
    "used_at" TIMESTAMP,
    "expires_at" TIMESTAMP,
    "source_order_location_name" VARCHAR,
    "source_order_id" INTEGER,
    "used_order_location_name" VARCHAR,
    "used_order_id" INTEGER,
    "created_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    "updated_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY ("tax_id", "store_type", "card_number"),
    FOREIGN KEY ("tax_id", "store_type", "source_order_location_name", "source_order_id")
        REFERENCES "orders" ("tax_id", "store_type", "location_name", "order_id"),
    FOREIGN KEY ("tax_id", "store_type", "used_order_location_name", "used_order_id")
        REFERENCES "orders" ("tax_id", "store_type", "location_name", "order_id")
);

-- Cash shifts -----------------------------------------------------------------

-- @scope tenant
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

-- @scope tenant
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

-- @scope tenant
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
    "opening_amount" INTEGER NOT NULL CHECK ("opening_amount" >= 0), -- @money
    "closed_at" TIMESTAMP,
    "closed_worker_id" INTEGER,
    "closed_terminal_id" VARCHAR,
    "counted_amount" INTEGER CHECK ("counted_amount" >= 0), -- @money
    "expected_amount" INTEGER, -- @money
    "cash_sales_amount" INTEGER, -- @money
    "pay_in_amount" INTEGER, -- @money
    "pay_out_amount" INTEGER, -- @money
    "card_count" INTEGER,
    "card_amount" INTEGER, -- @money
    "adjustment_count" INTEGER,
    "adjustment_amount" INTEGER, -- @money
    "cancellation_count" INTEGER,
    "cancellation_amount" INTEGER, -- @money
    "refund_count" INTEGER,
    "refund_amount" INTEGER, -- @money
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

-- @scope tenant
CREATE TABLE "cash_movements" (
    "cash_movement_id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "cash_session_id" INTEGER NOT NULL,
    "movement_type" TEXT NOT NULL CHECK ("movement_type" IN ('pay_in', 'pay_out')),
    "amount" INTEGER NOT NULL CHECK ("amount" > 0), -- @money
    "reason" TEXT CHECK ("reason" <> ''),
    "worker_id" INTEGER NOT NULL,
    "terminal_id" VARCHAR,
    "created_at" TIMESTAMP NOT NULL,
    FOREIGN KEY ("tax_id", "store_type", "location_name", "cash_session_id")
        REFERENCES "cash_sessions" ("tax_id", "store_type", "location_name", "cash_session_id")
);

-- Operations recorded once per store, so a repeated request gets the same answer.

-- @scope tenant
CREATE TABLE "recorded_operations" (
    "tax_id" VARCHAR NOT NULL,
    "store_type" VARCHAR NOT NULL,
    "location_name" VARCHAR NOT NULL,
    "operation_id" TEXT NOT NULL,
    "operation_name" TEXT NOT NULL,
    "response" TEXT, -- @json
    "app_version" TEXT NOT NULL,
    "recorded_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY ("tax_id", "store_type", "location_name", "operation_id"),
    FOREIGN KEY ("tax_id", "store_type", "location_name")
        REFERENCES "store_locations" ("tax_id", "store_type", "location_name")
);
