#include "ui/dialogs.h"

#include <thread>

#include "base/detached.h"
#include "base/json.h"
#include "base/log.h"
#include "desktop/desktop.h"
#include "ui/native_box.h"
#include "ui/native_forms.h"
#include "ui/texts.h"

namespace zelk::ui {

namespace {

std::string readAll(platform::PipeReader* r) {
  std::string out;
  if (!r) return out;
  char buf[8192];
  for (;;) {
    auto n = r->Read(buf, sizeof buf);
    if (!n.ok() || *n == 0) return out;
    out.append(buf, *n);
  }
}

// The sign-in window's answer.
struct loginAnswer {
  std::string Email;
  std::string Password;
  static constexpr auto Fields() {
    using R = loginAnswer;
    return std::tuple{base::json::Field("email", &R::Email), base::json::Field("password", &R::Password)};
  }
};

// A JSON object (not some other value) read into rec.
template <class R>
bool decodeObject(const std::string& text, R& rec) {
  return !text.empty() && text.front() == '{' && base::json::Decode(text, rec).ok();
}

}  // namespace

DialogResult psEnv(const base::Context& ctx, const WindowScript& script, const std::string& title,
                   const std::string& message, const EnvVars& extra) {
  const std::string msg = desktop::CRLF(scriptText(message));
  const bool viaStdin = msg.size() > kMaxEnvText;
  EnvVars env{{"ZELK_TITLE", title}};
  if (!viaStdin) env.emplace_back("ZELK_MSG", msg);
  env.insert(env.end(), extra.begin(), extra.end());

  auto fail = [&](const base::Error& err, const std::string& errText) {
    if (ctx.Done()) return DialogResult{};
    base::DefaultLogger().Error("dialog failed", {{"err", err}, {"stderr", errText}});
    return DialogResult{"", false, true};
  };

  auto started = startWindowScript(script, env, viaStdin ? platform::Stdio::kPipe : platform::Stdio::kNull,
                                   platform::Stdio::kPipe, platform::Stdio::kPipe);
  if (!started.ok()) return fail(started.err(), "");
  platform::Process& proc = **started;
  base::Registration onDone = ctx.OnDone([&proc] { (void)proc.Kill(); });

  std::string errText;
  std::jthread errReader([&] { errText = readAll(proc.Stderr()); });
  std::jthread inWriter;
  if (viaStdin) {
    inWriter = std::jthread([&] {
      (void)proc.Stdin()->Write(msg);  // a script that ends early just drops the rest
      proc.Stdin()->Close();
    });
  }
  std::string out = readAll(proc.Stdout());
  errReader.join();
  auto code = proc.Wait();
  if (inWriter.joinable()) inWriter.join();
  onDone.Reset();

  errText = trimSpace(errText);
  if (!code.ok()) return fail(code.err(), errText);
  if (*code == 0) return {std::move(out), true, false};
  if (*code == 1 && errText.empty()) return {};
  return fail(base::NewError("exit status " + std::to_string(*code)), errText);
}

DialogResult ps(const base::Context& ctx, const WindowScript& script, const std::string& title,
                const std::string& message) {
  return psEnv(ctx, script, title, message, {});
}

bool dlgConfirm(const base::Context& ctx, const std::string& title, const std::string& message) {
  DialogResult r = ps(ctx, scripts::kConfirm, title, message);
  if (r.failed) return nativeBox(title, message, kBoxQuestion) == kIDYes;
  return r.ok;
}

void dlgInfo(const std::string& title, const std::string& message) {
  if (ps(base::Background(), scripts::kInfo, title, message).failed) nativeBox(title, message, kBoxInfo);
}

PromptResult dlgPrompt(const std::string& title, const std::string& message) {
  DialogResult r = ps(base::Background(), scripts::kPrompt, title, message);
  if (r.failed) r = nativePrompt(title, message);
  if (r.failed) {
    nativeBox(title, kInputUnavailable, kBoxInput);
    return {};
  }
  if (!r.ok) return {};
  return {std::move(r.output), true};
}

void dlgSummary(const std::string& title, const std::string& text, const std::string& file_name) {
  DialogResult r = psEnv(base::Background(), scripts::kSummary, title, text, {{"ZELK_FILE", file_name}});
  if (r.failed) nativeBox(title, text, kBoxInfo);
}

void dlgNotify(const std::string& title, const std::string& message) {
  // A notice is not worth holding anyone up for: shown by a thread of its own, or not at all.
  (void)base::StartDetached([title, message] { (void)ps(base::Background(), scripts::kNotify, title, message); });
}

IntakeResult dlgIntake(const std::string& intro, const proto::Intake& prefill) {
  std::string types;
  for (auto t : HelpTypes) {
    if (!types.empty()) types += '\n';
    types += t;
  }
  DialogResult r = psEnv(base::Background(), scripts::kIntake, kIntakeTitle, intro,
                         {{"ZELK_NAME", prefill.Name},
                          {"ZELK_COMPANY", prefill.Company},
                          {"ZELK_PHONE", prefill.Phone},
                          {"ZELK_EMAIL", prefill.Email},
                          {"ZELK_TYPES", types}});
  if (r.failed) r = nativeIntake(kIntakeTitle, intro, prefill, {HelpTypes.begin(), HelpTypes.end()});
  if (r.failed) return {{}, true, true};
  if (!r.ok) return {};
  std::string out = trimSpace(r.output);
  proto::Intake in;
  if (out == "CODE" || !decodeObject(out, in)) return {{}, true, true};
  proto::Intake filled;
  filled.Name = in.Name;
  filled.Company = in.Company;
  filled.Phone = in.Phone;
  filled.Email = in.Email;
  filled.Type = in.Type;
  filled.Description = in.Description;
  return {filled, false, true};
}

bool dlgTerms(const std::string& text) {
  DialogResult r = ps(base::Background(), scripts::kTerms, kTermsTitle, text);
  if (r.failed) r = nativeTerms(text);
  if (r.failed) return nativeBox(kTermsTitle, text + kTermsQuestion, kBoxTerms) == kIDYes;
  return r.ok;
}

LoginResult dlgLogin(const std::string& email, const std::string& intro, const std::string& error_text) {
  DialogResult r = psEnv(base::Background(), scripts::kLogin, kLoginTitle, intro,
                         {{"ZELK_EMAIL", email}, {"ZELK_ERR", error_text}});
  if (!r.ok) return {};
  std::string out = trimSpace(r.output);
  if (out == "SIGNUP") return {"", "", "signup"};
  loginAnswer a;
  if (!decodeObject(out, a)) return {};
  return {a.Email, a.Password, "signin"};
}

}  // namespace zelk::ui
