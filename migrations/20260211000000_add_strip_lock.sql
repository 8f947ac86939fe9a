-- Null while unlocked, else {holder_id, holder_email, reason, locked_at}.
ALTER TABLE strips ADD COLUMN lock JSONB DEFAULT NULL;
