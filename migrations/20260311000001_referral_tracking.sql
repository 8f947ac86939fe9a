ALTER TABLE membership ADD COLUMN referral_code VARCHAR(100);
CREATE INDEX idx_membership_referral_code ON membership (referral_code) WHERE referral_code IS NOT NULL;
