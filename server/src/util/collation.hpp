#pragma once
// Alphabetical order of names as a Turkish reader expects it: "Çorbalar" after "Cacık" and
// before "Dondurma", "İçecekler" after "Izgara" (dotless ı before dotted i), whatever the case.

#include <string_view>

namespace korvel::util {

// Compares two UTF-8 texts in the Turkish alphabet a b c ç d e f g ğ h ı i j k l m n o ö p r s
// ş t u ü v y z, letters folded to lower case the Turkish way (I → ı, İ → i); q, w and x sit
// where the Latin alphabet has them, â î û count as a i u. A run of digits in both texts at the
// same place compares as a number ("Günün Yemeği 2" before "Günün Yemeği 10"). Characters before the letters in
// ASCII (blanks, digits, punctuation) sort before every letter, other characters after them by
// code point. Texts that compare equal so (case or circumflex apart) are ordered by their bytes,
// so only equal texts compare equal. Negative, zero or positive like strcmp.
int turkish_compare(std::string_view a, std::string_view b);

inline bool turkish_less(std::string_view a, std::string_view b) {
    return turkish_compare(a, b) < 0;
}

}  // namespace korvel::util
