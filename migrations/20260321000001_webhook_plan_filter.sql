-- Null means every plan.
ALTER TABLE webhook_configs ADD COLUMN plan_id UUID;
CREATE INDEX idx_webhook_configs_plan ON webhook_configs (plan_id) WHERE plan_id IS NOT NULL;
