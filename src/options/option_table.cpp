#include "options/option_table.h"

#include <algorithm>

#include "app/catalogue.h"
#include "app/texts.h"
#include "update/inert_text.h"

namespace {

bool LooksLikeOption(std::string_view word) {
  return word.size() > 1 && word[0] == '-';
}

const OptionForm* Find(const std::vector<OptionForm>& table, std::string_view name, size_t* index) {
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].name == name || (!table[i].alias.empty() && table[i].alias == name)) {
      *index = i;
      return &table[i];
    }
  }
  return nullptr;
}

std::string Lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string_view WithoutDashes(std::string_view name) {
  while (!name.empty() && name[0] == '-') name.remove_prefix(1);
  return name;
}

std::string Unknown(const std::vector<OptionForm>& table, std::string_view word) {
  std::string error = "unknown option " + QuotedWord(word);
  const std::string nearest = NearestOption(table, word.substr(0, word.find('=')));
  if (!nearest.empty()) error += " (did you mean " + QuotedWord(nearest) + "?)";
  return error;
}

}  // namespace

std::string QuotedWord(std::string_view word) {
  // Appended, not "'" + text: GCC 12 for mingw warns falsely (-Wrestrict) on
  // a literal put in front of a temporary string.
  std::string quoted = "'";
  quoted += InertText(word);
  quoted += '\'';
  return quoted;
}

bool ReadCommandLine(
    const std::vector<OptionForm>& table, const std::vector<std::string>& args,
    const ReadRules& rules,
    const std::function<OptionStep(size_t, const OptionUse&, std::string*)>& onOption,
    std::vector<std::string>* words, std::string* error) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (optionsEnded) {
      words->push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    const size_t equals = word.rfind("--", 0) == 0 ? word.find('=') : std::string::npos;
    const std::string_view typed = std::string_view(word).substr(0, equals);
    size_t index = 0;
    const OptionForm* form = Find(table, typed, &index);
    if (form == nullptr) {
      if (rules.toolkitOptions && LooksLikeOption(word) && word[1] != '-') {
        if (i + 1 < args.size() && (args[i + 1].empty() || args[i + 1][0] != '-')) ++i;
        continue;
      }
      if (LooksLikeOption(word)) {
        *error = Unknown(table, word);
        return false;
      }
      words->push_back(word);
      continue;
    }
    const std::string name(form->name);
    OptionUse use;
    use.name = form->name;
    if (equals != std::string::npos) {
      if (form->takes == OptionTakes::Nothing) {
        *error =
            "unknown option " + QuotedWord(word) + " (" + QuotedWord(name) + " takes no value)";
        return false;
      }
      use.value = word.substr(equals + 1);
      use.valueGiven = true;
    } else if (form->takes == OptionTakes::Value) {
      if (i + 1 < args.size() && LooksLikeOption(args[i + 1])) {
        *error = QuotedWord(name) + " needs " + std::string(form->what) + ", not the option " +
                 QuotedWord(args[i + 1]) + " (a value that starts with '-' is given as " +
                 QuotedWord(name + "=" + args[i + 1]) + ")";
        return false;
      }
      if (i + 1 < args.size()) {
        use.value = args[++i];
        use.valueGiven = true;
      }
    }
    if (form->takes == OptionTakes::Value && use.value.empty()) {
      *error = QuotedWord(name) + " needs " + std::string(form->what);
      return false;
    }
    switch (onOption(index, use, error)) {
      case OptionStep::Go:
        break;
      case OptionStep::Stop:
        return true;
      case OptionStep::Fail:
        return false;
    }
  }
  return true;
}

std::string NearestOption(const std::vector<OptionForm>& table, std::string_view typed) {
  const std::string wanted = Lowercase(WithoutDashes(typed));
  if (wanted.empty()) return {};
  std::string_view best;
  size_t bestDistance = std::max<size_t>(2, wanted.size() / 3) + 1;
  for (const OptionForm& form : table) {
    if (form.hidden || form.name.rfind("--", 0) != 0) continue;
    const std::string known = Lowercase(WithoutDashes(form.name));
    // "--stall" is the start of "--stall-seconds": the shortest such.
    const bool start = wanted.size() >= 3 && known.rfind(wanted, 0) == 0;
    const size_t distance = start ? 0 : EditDistance(wanted, known);
    if (distance < bestDistance ||
        (distance == bestDistance && start && known.size() < WithoutDashes(best).size())) {
      best = form.name;
      bestDistance = distance;
    }
  }
  return std::string(best);
}

bool ReadNumber(const OptionUse& use, uint32_t low, uint32_t high, uint32_t* out,
                std::string* error) {
  const std::string& text = use.value;
  bool whole = !text.empty() && text.size() <= 9;
  uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      whole = false;
      break;
    }
    if (whole) value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (!whole || value < low || value > high) {
    *error = QuotedWord(use.name) + " takes a number from " + std::to_string(low) + " to " +
             std::to_string(high) + ", not " + QuotedWord(text);
    return false;
  }
  *out = value;
  return true;
}

std::string HelpRows(const std::vector<HelpRow>& rows, size_t column) {
  std::string help;
  for (const HelpRow& row : rows) {
    std::string line = "  " + std::string(row.tag);
    std::string_view text = row.text;
    if (text.empty()) {
      help += line + "\n";
      continue;
    }
    line += line.size() + 2 <= column ? std::string(column - line.size(), ' ') : "  ";
    for (bool first = true; first || !text.empty(); first = false) {
      const size_t end = std::min(text.find('\n'), text.size());
      help += (first ? line : std::string(column, ' ')) + std::string(text.substr(0, end)) + "\n";
      text.remove_prefix(std::min(end + 1, text.size()));
    }
  }
  return help;
}

std::string OptionsHelp(const std::vector<OptionForm>& table,
                        const std::function<bool(size_t)>& show) {
  std::vector<HelpRow> rows;
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].hidden || table[i].tag.empty() || (show && !show(i))) continue;
    rows.push_back({table[i].tag, table[i].help});
  }
  return HelpRows(rows, 26);
}

bool ChooseLanguage(const OptionUse& use, std::string* error) {
  if (SetUiLanguageChoice(use.value)) return true;
  std::string codes;
  for (const char* code : kCatalogueLanguageCodes) {
    if (!codes.empty()) codes += ", ";
    codes += code;
  }
  *error = "'--lang' takes one of the languages " + codes + ", not " + QuotedWord(use.value);
  return false;
}
