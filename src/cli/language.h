#pragma once

// The command's texts and their translation come from what every program shares (program/); the
// command's code uses them by these names.
#include "program/language.h"

namespace nr::cli {

using program::EnvironmentLanguage;
using program::Language;
using program::LanguageOf;
using program::LoadTranslations;
using program::Message;
using program::Tr;
using program::TranslationFolders;

} // namespace nr::cli
