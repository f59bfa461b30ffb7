-- Main database, schema version 5.
-- Annotations: a "-- @scope ..." line before a table (tenant when absent),
-- "-- @money", "-- @decimal", "-- @json" after a column.

-- @scope global
CREATE TABLE "schema_version" (
    "id" INTEGER PRIMARY KEY CHECK ("id" = 1),
    "version" INTEGER NOT NULL,
    "applied_at" TEXT NOT NULL
);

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
