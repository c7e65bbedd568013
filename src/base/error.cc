#include "base/error.h"

namespace zelk::base {

Error Error::New(std::string text) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  return Error(std::move(n));
}

Error Error::Wrap(const Error& inner, std::string_view context) {
  if (!inner) return Error();
  std::string text(context);
  text += ": ";
  text += inner.Text();
  return WrapText(inner, std::move(text));
}

Error Error::WrapText(const Error& inner, std::string text) {
  if (!inner) return Error();
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  n->wrapped = inner.node_;
  return Error(std::move(n));
}

const std::string& Error::Text() const {
  static const std::string empty;
  return node_ ? node_->text : empty;
}

bool Is(const Error& err, const Error& target) {
  if (!target) return !err;
  for (auto n = err.node_; n; n = n->wrapped) {
    if (n == target.node_) return true;
  }
  return false;
}

}  // namespace zelk::base
