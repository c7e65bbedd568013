#include "ui/native_forms.h"

namespace zelk::ui {

// wish is the only toolkit the Linux windows use; without it the GTK boxes of nativeBox stand in.
DialogResult nativePrompt(const std::string&, const std::string&) { return {"", false, true}; }

DialogResult nativeIntake(const std::string&, const std::string&, const proto::Intake&,
                          const std::vector<std::string_view>&) {
  return {"", false, true};
}

DialogResult nativeTerms(const std::string&) { return {"", false, true}; }

}  // namespace zelk::ui
