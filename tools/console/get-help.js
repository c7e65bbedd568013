// The customers' page: create the account the support program signs in with.
const $ = (id) => document.getElementById(id);

function show(tab) {
  $("signup").hidden = tab !== "signup";
  $("help").hidden = tab === "signup";
  for (const b of document.querySelectorAll(".tab")) b.classList.toggle("on", b.dataset.tab === tab);
}

for (const b of document.querySelectorAll(".tab")) b.addEventListener("click", () => show(b.dataset.tab));
show(new URLSearchParams(location.search).get("tab") === "help" ? "help" : "signup");

$("signup").addEventListener("submit", async (e) => {
  e.preventDefault();
  const result = $("result");
  result.className = "";
  result.textContent = "";
  $("create").disabled = true;
  try {
    const r = await fetch("/get-help/signup", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({
        name: $("name").value,
        email: $("email").value,
        phone: $("phone").value,
        company: $("company").value,
        password: $("password").value,
      }),
    });
    const body = await r.json().catch(() => ({}));
    if (r.ok) {
      result.className = "ok-text";
      result.textContent = "Your account is ready. Go back to the support program and sign in with it.";
      $("password").value = "";
    } else {
      result.className = "error-text";
      result.textContent = (body.error && body.error.message) || `Could not create the account (${r.status}).`;
    }
  } catch (err) {
    result.className = "error-text";
    result.textContent = "The server cannot be reached: " + err.message;
  } finally {
    $("create").disabled = false;
  }
});
