-- Indexes of schema version 5. Every statement also runs over an existing
-- schema (after a migration, and at every start-up), hence IF NOT EXISTS.

-- Workers
CREATE INDEX IF NOT EXISTS "idx_workers_scope" ON "workers" ("tax_id", "store_type");
CREATE INDEX IF NOT EXISTS "idx_workers_account" ON "workers" ("tax_id", "store_type", "account");
CREATE INDEX IF NOT EXISTS "idx_workers_is_active" ON "workers" ("tax_id", "store_type", "is_active");
CREATE INDEX IF NOT EXISTS "idx_workers_role" ON "workers" ("tax_id", "store_type", "role");
CREATE INDEX IF NOT EXISTS "idx_operation_logs_created"
    ON "operation_logs" ("tax_id", "store_type", "location_name", "created_at" DESC);

-- Terminals: the credential look-up of every request (any tenant).
CREATE INDEX IF NOT EXISTS "idx_terminals_api_key" ON "terminals" ("api_key") WHERE "api_key" IS NOT NULL;

-- Printers
CREATE UNIQUE INDEX IF NOT EXISTS "idx_printers_connection"
    ON "printers" ("tax_id", "store_type", "location_name", "execution_terminal_id", "connection");

-- Clients
CREATE UNIQUE INDEX IF NOT EXISTS "uq_clients_phone" ON "clients" ("tax_id", "store_type", "phone");
CREATE INDEX IF NOT EXISTS "idx_clients_balance" ON "clients" ("tax_id", "store_type", "balance");
CREATE INDEX IF NOT EXISTS "idx_clients_total_spent" ON "clients" ("tax_id", "store_type", "total_spent");
CREATE INDEX IF NOT EXISTS "idx_clients_client_tax_id" ON "clients" ("tax_id", "store_type", "client_tax_id");
CREATE INDEX IF NOT EXISTS "idx_clients_client_name" ON "clients" ("tax_id", "store_type", "client_name");
CREATE INDEX IF NOT EXISTS "idx_clients_total_orders" ON "clients" ("tax_id", "store_type", "total_orders");
CREATE INDEX IF NOT EXISTS "idx_clients_last_visit_at" ON "clients" ("tax_id", "store_type", "last_visit_at");
CREATE INDEX IF NOT EXISTS "idx_query_client_names_tail"
    ON "query_client_names" ("tax_id", "store_type", "name_tail", "client_id");

-- Tickets
CREATE INDEX IF NOT EXISTS "idx_open_orders_delivery_date"
    ON "open_orders" ("tax_id", "store_type", "location_name", "delivery_date", "ticket_number");
CREATE INDEX IF NOT EXISTS "idx_open_orders_client"
    ON "open_orders" ("tax_id", "store_type", "client_id", "location_name", "created_at");
CREATE INDEX IF NOT EXISTS "idx_open_orders_order"
    ON "open_orders" ("tax_id", "store_type", "location_name", "order_id");
-- Tickets paid at drop-off only: most tickets in the store have no order, and
-- statistics over one NULL key would make the planner walk every ticket.
CREATE INDEX IF NOT EXISTS "idx_open_orders_paid_order"
    ON "open_orders" ("tax_id", "store_type", "location_name", "order_id") WHERE "order_id" IS NOT NULL;
CREATE INDEX IF NOT EXISTS "idx_open_orders_status"
    ON "open_orders" ("tax_id", "store_type", "location_name", "status", "delivery_date", "ticket_number");
CREATE INDEX IF NOT EXISTS "idx_open_orders_drop_off_order"
    ON "open_orders" ("tax_id", "store_type", "location_name", "created_at", "ticket_number");
CREATE UNIQUE INDEX IF NOT EXISTS "idx_open_orders_home_delivery"
    ON "open_orders" ("tax_id", "store_type", "location_name", "is_home_delivery", "created_at", "ticket_number");
CREATE INDEX IF NOT EXISTS "idx_open_order_items_open_order" ON "open_order_items" ("open_order_id");
CREATE INDEX IF NOT EXISTS "idx_ticket_departures_number"
    ON "ticket_departures" ("tax_id", "store_type", "location_name", "ticket_number", "departed_at");
CREATE INDEX IF NOT EXISTS "idx_held_orders_shelf"
    ON "held_orders" ("tax_id", "store_type", "location_name", "taken_open_order_id", "created_at");
CREATE INDEX IF NOT EXISTS "idx_held_orders_taken"
    ON "held_orders" ("updated_at") WHERE "taken_open_order_id" IS NOT NULL;
CREATE INDEX IF NOT EXISTS "idx_garment_photos_open_order"
    ON "garment_photos" ("tax_id", "store_type", "location_name", "open_order_id", "open_order_item_id", "created_at");
CREATE INDEX IF NOT EXISTS "idx_garment_photos_item" ON "garment_photos" ("open_order_item_id");
CREATE INDEX IF NOT EXISTS "idx_garment_photos_released"
    ON "garment_photos" ("tax_id", "store_type", "location_name", "released_at");
CREATE INDEX IF NOT EXISTS "idx_garment_photos_held"
    ON "garment_photos" ("held_order_id") WHERE "held_order_id" IS NOT NULL;

-- Orders
CREATE INDEX IF NOT EXISTS "idx_order_items_order"
    ON "order_items" ("tax_id", "store_type", "location_name", "order_id");
CREATE INDEX IF NOT EXISTS "idx_order_items_source" ON "order_items" ("source_order_item_id");
CREATE INDEX IF NOT EXISTS "idx_orders_group"
    ON "orders" ("tax_id", "store_type", "location_name", "order_group_id");
CREATE INDEX IF NOT EXISTS "idx_order_payments_transaction"
    ON "order_payments" ("tax_id", "store_type", "provider", "reference");
CREATE INDEX IF NOT EXISTS "idx_order_tax_breakdown_order_id"
    ON "order_tax_breakdown" ("tax_id", "store_type", "location_name", "order_id");
CREATE INDEX IF NOT EXISTS "idx_orders_source"
    ON "orders" ("tax_id", "store_type", "location_name", "source_order_id");
CREATE INDEX IF NOT EXISTS "idx_orders_invoice_related"
    ON "orders" ("tax_id", "store_type", "location_name", "invoice_related_order_id")
    WHERE "invoice_related_order_id" IS NOT NULL;
CREATE INDEX IF NOT EXISTS "idx_order_items_source_ticket_number"
    ON "order_items" ("tax_id", "store_type", "location_name", "source_ticket_number");
CREATE INDEX IF NOT EXISTS "idx_order_items_source_open_order"
    ON "order_items" ("tax_id", "store_type", "location_name", "source_open_order_id");
CREATE INDEX IF NOT EXISTS "idx_query_order_documents_created"
    ON "query_order_documents" ("tax_id", "store_type", "location_name", "created_at");
CREATE INDEX IF NOT EXISTS "idx_query_order_documents_cancelled"
    ON "query_order_documents" ("tax_id", "store_type", "location_name", "cancelled_at")
    WHERE "cancelled_at" IS NOT NULL;
CREATE INDEX IF NOT EXISTS "idx_query_order_documents_group"
    ON "query_order_documents" ("tax_id", "store_type", "location_name", "order_group_id");
CREATE INDEX IF NOT EXISTS "idx_query_order_groups_created"
    ON "query_order_groups" ("tax_id", "store_type", "location_name", "created_at");
CREATE INDEX IF NOT EXISTS "idx_query_order_groups_client"
    ON "query_order_groups" ("tax_id", "store_type", "client_id");
CREATE INDEX IF NOT EXISTS "idx_query_order_groups_amount_due"
    ON "query_order_groups" ("tax_id", "store_type", "location_name", "amount_due");

-- Fiscal records
CREATE UNIQUE INDEX IF NOT EXISTS "idx_fiscal_records_fingerprint_unique"
    ON "fiscal_records" ("provider", "authority", "environment", "tax_id", "store_type", "location_name", "fingerprint")
    WHERE "fingerprint" IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS "idx_fiscal_records_chain_position_unique"
    ON "fiscal_records" ("provider", "authority", "environment", "tax_id", "store_type", "location_name", "chain_position")
    WHERE "chain_position" IS NOT NULL;
CREATE INDEX IF NOT EXISTS "idx_fiscal_records_pending_send"
    ON "fiscal_records" ("provider", "authority", "environment", "tax_id", "store_type", "location_name", "status", "fiscal_record_id");
-- The sender's pending head with its attempt mark, read from the index alone;
-- the head's read names it, so no plan reads the head through a row look-up
-- per record.
CREATE INDEX IF NOT EXISTS "idx_fiscal_records_pending_attempt"
    ON "fiscal_records" ("provider", "authority", "environment", "tax_id", "store_type", "location_name", "status",
                         "fiscal_record_id", "last_attempt_at");
CREATE INDEX IF NOT EXISTS "idx_fiscal_records_order"
    ON "fiscal_records" ("tax_id", "store_type", "location_name", "order_id", "fiscal_record_id" DESC);
-- The pending summary's rejected orders: a chain's records of one status with
-- their order and kind, and an order's records in the order they rank in (a
-- cancellation above the others, then the later record), its decisive record
-- the last entry; each read from the index alone. The ranking's expression is
-- the summary's as it writes it. The order's records with their kind alone
-- served before and are dropped.
CREATE INDEX IF NOT EXISTS "idx_fiscal_records_status_order"
    ON "fiscal_records" ("provider", "authority", "environment", "tax_id", "store_type", "location_name", "status",
                         "order_id", "operation_type");
DROP INDEX IF EXISTS "idx_fiscal_records_order_kind";
CREATE INDEX IF NOT EXISTS "idx_fiscal_records_order_rank"
    ON "fiscal_records" ("order_id", "tax_id", "store_type", "location_name",
                         (("operation_type" = 'cancel' OR "operation_type" = 'cancel_correction') IS TRUE),
                         "fiscal_record_id");
CREATE INDEX IF NOT EXISTS "idx_fiscal_records_last_attempt"
    ON "fiscal_records" ("provider", "authority", "environment", "tax_id", "store_type", "location_name",
                         "last_attempt_at" DESC, "fiscal_record_id" DESC)
    WHERE "last_attempt_at" IS NOT NULL;

-- Gift cards
CREATE INDEX IF NOT EXISTS "idx_gift_cards_number" ON "gift_cards" ("tax_id", "store_type", "card_number");
CREATE INDEX IF NOT EXISTS "idx_gift_cards_status" ON "gift_cards" ("tax_id", "store_type", "status");
-- The search's status counts (active and expired depend on the expiry date)
-- read this index alone instead of every card's row.
CREATE INDEX IF NOT EXISTS "idx_gift_cards_status_expiry"
    ON "gift_cards" ("tax_id", "store_type", "status", "expires_at");
CREATE INDEX IF NOT EXISTS "idx_gift_cards_created_at"
    ON "gift_cards" ("tax_id", "store_type", "created_at" DESC, "card_number");
CREATE INDEX IF NOT EXISTS "idx_gift_cards_amount"
    ON "gift_cards" ("tax_id", "store_type", "amount" DESC, "card_number");
CREATE INDEX IF NOT EXISTS "idx_gift_cards_expires_at"
    ON "gift_cards" ("tax_id", "store_type", "expires_at" DESC, "card_number");
CREATE INDEX IF NOT EXISTS "idx_gift_cards_source_order"
    ON "gift_cards" ("tax_id", "store_type", "source_order_location_name", "source_order_id");
CREATE INDEX IF NOT EXISTS "idx_gift_cards_used_order"
    ON "gift_cards" ("tax_id", "store_type", "used_order_location_name", "used_order_id");
-- Cards a document issued or a sale used: most cards name neither, and
-- statistics over one NULL key would make the planner walk every card.
CREATE INDEX IF NOT EXISTS "idx_gift_cards_issuing_order"
    ON "gift_cards" ("tax_id", "store_type", "source_order_location_name", "source_order_id")
    WHERE "source_order_id" IS NOT NULL;
CREATE INDEX IF NOT EXISTS "idx_gift_cards_using_order"
    ON "gift_cards" ("tax_id", "store_type", "used_order_location_name", "used_order_id")
    WHERE "used_order_id" IS NOT NULL;

-- Cash shifts
CREATE UNIQUE INDEX IF NOT EXISTS "uq_cash_sessions_open_register"
    ON "cash_sessions" ("tax_id", "store_type", "location_name", "cash_register_id")
    WHERE "closed_at" IS NULL;
CREATE INDEX IF NOT EXISTS "idx_cash_sessions_register"
    ON "cash_sessions" ("tax_id", "store_type", "location_name", "cash_register_id", "opened_at");
CREATE INDEX IF NOT EXISTS "idx_cash_sessions_opened"
    ON "cash_sessions" ("tax_id", "store_type", "location_name", "opened_at");
CREATE INDEX IF NOT EXISTS "idx_cash_sessions_closed"
    ON "cash_sessions" ("tax_id", "store_type", "location_name", "closed_at");
CREATE INDEX IF NOT EXISTS "idx_cash_movements_session"
    ON "cash_movements" ("tax_id", "store_type", "location_name", "cash_session_id", "created_at");

-- Money counted at a shift's close: payments and documents by their moments
CREATE INDEX IF NOT EXISTS "idx_order_payments_paid_at"
    ON "order_payments" ("tax_id", "store_type", "location_name", "paid_at");
CREATE INDEX IF NOT EXISTS "idx_orders_created_at"
    ON "orders" ("tax_id", "store_type", "location_name", "created_at", "order_id");
CREATE INDEX IF NOT EXISTS "idx_orders_cancelled_at"
    ON "orders" ("tax_id", "store_type", "location_name", "cancelled_at");

-- Reports over every store of the tenant: payments and documents by their moments
CREATE INDEX IF NOT EXISTS "idx_order_payments_tenant_paid_at"
    ON "order_payments" ("tax_id", "store_type", "paid_at");
CREATE INDEX IF NOT EXISTS "idx_orders_tenant_created_at"
    ON "orders" ("tax_id", "store_type", "created_at", "order_id", "location_name");

-- Recorded operations
CREATE INDEX IF NOT EXISTS "idx_recorded_operations_answer"
    ON "recorded_operations" ("recorded_at") WHERE "response" IS NOT NULL;
