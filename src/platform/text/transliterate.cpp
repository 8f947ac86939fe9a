#include "platform/text/transliterate.hpp"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>

#include "platform/text/text.hpp"

namespace velunda::text {
namespace {

constexpr char32_t ascii_end = 0x80;

void check(UErrorCode status) {
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
}

// ICU's rules look at a character's neighbours, which would spell a word differently from a fragment of it, and they
// are slow. So each character is put to them alone, and once.
class Spellings {
 public:
  Spellings() {
    UErrorCode status = U_ZERO_ERROR;
    canonical_ = icu::Normalizer2::getNFDInstance(status);
    rules_.reset(icu::Transliterator::createInstance("NFKD; Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
    check(status);
  }

  // Entries are never changed or removed, and there is at most one for each assigned character.
  std::string_view of(UChar32 c) {
    if (u_charType(c) == U_UNASSIGNED || u_charType(c) == U_PRIVATE_USE_CHAR) return {};
    const std::scoped_lock lock(mutex_);
    const auto known = known_.find(c);
    return known != known_.end() ? known->second : known_.emplace(c, spell(c)).first->second;
  }

 private:
  // The order of combining marks does not matter here, so a character can be decomposed by itself.
  std::string spell(UChar32 c) const {
    icu::UnicodeString parts;
    if (!canonical_->getDecomposition(c, parts)) parts = c;
    std::string spelling;
    for (std::int32_t i = 0; i < parts.length(); i = parts.moveIndex32(i, 1)) spelling += spell_part(parts.char32At(i));
    return spelling;
  }

  std::string spell_part(UChar32 c) const {
    icu::UnicodeString latin(c);
    rules_->transliterate(latin);
    std::string spelling;
    latin.toUTF8String(spelling);
    std::erase_if(spelling, [](unsigned char byte) { return byte >= ascii_end; });
    if (!spelling.empty() && u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC)) spelling += ' ';
    return spelling;
  }

  const icu::Normalizer2* canonical_ = nullptr;
  std::unique_ptr<icu::Transliterator> rules_;
  std::mutex mutex_;
  std::unordered_map<UChar32, std::string> known_;
};

Spellings& spellings() {
  static Spellings instance;
  return instance;
}

}  // namespace

std::string transliterate(std::string_view text) {
  std::string ascii;
  ascii.reserve(text.size());
  while (!text.empty()) {
    if (const char32_t c = pop_char(text); c < ascii_end)
      ascii += static_cast<char>(c);
    else
      ascii += spellings().of(static_cast<UChar32>(c));
  }
  return ascii;
}

}  // namespace velunda::text
