/*
 * Looks up glibc's untranslated description and builds a numbered fallback when it returns null.
 */
#include "TarnwellCore/Support/SystemErrorText.h"

#include <string.h>

namespace tarnwell {

std::string systemErrorText(int code) {
    if (const char* text = ::strerrordesc_np(code)) return text;
    return "Unknown error " + std::to_string(code);
}

}  // namespace tarnwell
