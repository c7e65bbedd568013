#include "ui/native_forms.h"

#include "base/json_writer.h"
#include "ui/texts.h"

namespace zelk::ui {

std::string intakeAnswer(const proto::Intake& in) {
  base::JsonWriter w;
  w.BeginObject();
  for (auto [key, value] : {std::pair{"name", trimSpace(in.Name)}, std::pair{"company", trimSpace(in.Company)},
                            std::pair{"phone", trimSpace(in.Phone)}, std::pair{"email", trimSpace(in.Email)},
                            std::pair{"type", in.Type}, std::pair{"description", trimSpace(in.Description)}}) {
    w.Key(key);
    w.String(value);
  }
  w.EndObject();
  return w.Take();
}

}  // namespace zelk::ui
