CREATE INDEX IF NOT EXISTS idx_login_method_provider ON login_method (method, provider_id) WHERE method = 'oidc';
