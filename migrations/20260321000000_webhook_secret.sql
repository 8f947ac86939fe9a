CREATE EXTENSION IF NOT EXISTS pgcrypto;

ALTER TABLE webhook_configs ADD COLUMN secret TEXT NOT NULL DEFAULT '';
UPDATE webhook_configs SET secret = encode(gen_random_bytes(32), 'hex') WHERE secret = '';
ALTER TABLE webhook_configs ALTER COLUMN secret SET DEFAULT encode(gen_random_bytes(32), 'hex');
