// The contact details kept between runs in "client.json".
#include "app/runner.h"
#include "base/fsutil.h"
#include "base/json.h"

namespace zelk::app {

namespace {

std::filesystem::path detailsFile(const std::string& dir) { return base::PathFromUTF8(dir) / "client.json"; }

proto::Intake contactOnly(const proto::Intake& in) {
  proto::Intake out;
  out.Name = in.Name;
  out.Company = in.Company;
  out.Phone = in.Phone;
  out.Email = in.Email;
  return out;
}

}  // namespace

proto::Intake loadDetails(const std::string& dir) {
  auto text = base::ReadFile(detailsFile(dir));
  if (!text.ok()) return {};
  proto::Intake saved;
  if (base::json::Decode(*text, saved)) return {};
  return contactOnly(saved);
}

void saveDetails(const std::string& dir, const proto::Intake& intake) {
  (void)base::WriteFileAtomic(detailsFile(dir), base::json::Encode(contactOnly(intake)));
}

void mergeAccount(proto::Intake& details, const client::Account& account) {
  if (!account.Name.empty()) details.Name = account.Name;
  if (!account.Email.empty()) details.Email = account.Email;
  if (details.Phone.empty() && !account.Phone.empty()) details.Phone = account.Phone;
  if (details.Company.empty() && !account.Company.empty()) details.Company = account.Company;
}

}  // namespace zelk::app
