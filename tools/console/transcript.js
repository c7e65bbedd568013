// The technician's record of a session, to download: chat, commands with their exit codes
// and output, transfers with their digests, screen and AI events and the server's notices,
// each with its time (as this page learnt of it; a chat line carries its own), and the
// technician's private notes. As text for reading, or as JSON for an audit trail. Built
// from data only: nothing here reaches the DOM.

function clock(at) {
  const t = new Date(Date.parse(at));
  return Number.isNaN(t.getTime()) ? String(at || "") : t.toISOString().replace("T", " ").replace(/\.\d+Z$/, " UTC");
}

const str = (v) => (typeof v === "string" ? v : v === undefined || v === null ? "" : JSON.stringify(v));

// One line for an event; "" for those that say nothing on their own.
function line(e, transfers) {
  const p = e.payload || {};
  switch (e.type) {
    case "chat":
      return `Chat     ${str(p.sender_name) || (p.sender_type === "technician" ? "Technician" : "Customer")}: ${str(p.body)}`;
    case "notice":
      return `Notice   ${str(p.text)}`;
    case "exec":
      return `Command  (${str(p.shell)}) ${str(p.cmd)}`;
    case "exec_exit":
      return `Exit     ${str(p.stream_id)}: ${p.error ? str(p.error) : `exit code ${str(p.exit_code)}`} after ${((Number(p.duration_ms) || 0) / 1000).toFixed(1)} s`;
    case "file_put":
    case "file_get":
      transfers.set(p.transfer_id, `${e.type === "file_put" ? "upload to" : "download of"} ${str(p.path)}`);
      return `Transfer ${transfers.get(p.transfer_id)}${e.type === "file_put" ? ` (${str(p.size)} bytes)` : ""}`;
    case "file_cancel":
      return `Transfer ${transfers.get(p.transfer_id) || str(p.transfer_id)}: cancel asked for`;
    case "file_ack":
      if (p.status === "ready") return "";
      return `Transfer ${transfers.get(p.transfer_id) || str(p.transfer_id)}: ${str(p.status)}${p.sha256 ? `, SHA-256 ${str(p.sha256)}` : ""}${p.error ? `: ${str(p.error)}` : ""}`;
    case "ai_status":
      return `AI       assist ${p.active ? `on (${str(p.mode)})` : "off"}`;
    case "screen_start":
      return `Screen   sharing asked for (${str(p.mode) || "view"}${p.transport ? `, ${str(p.transport)}` : ""})`;
    case "screen_stop":
      return `Screen   sharing stopped${p.reason ? `: ${str(p.reason)}` : ""}`;
    case "summary":
      return `Summary  sent: ${str(p.title)}${p.save_to_desktop ? " (saved on the Desktop)" : ""}`;
    default:
      return "";
  }
}

export function transcriptJSON(r) {
  return JSON.stringify(
    {
      session: r.session,
      technician: r.technician,
      written: new Date().toISOString(),
      notes: r.notes,
      events: r.events.map((e) => ({ at: e.at, type: e.type, payload: e.payload })),
      commands: r.commands,
    },
    null,
    2,
  );
}

export function transcriptText(r) {
  const s = r.session;
  const out = [
    `Support session ${s.session_id}`,
    `Customer: ${str(s.name)}${s.company ? ` (${str(s.company)})` : ""}; computer ${str(s.hostname)} (${str(s.os_version)})`,
    `Technician: ${str(r.technician)}`,
    `Started: ${clock(s.started)}; written ${clock(new Date().toISOString())}`,
    "",
  ];
  const transfers = new Map();
  for (const e of r.events) {
    const l = line(e, transfers);
    if (l) out.push(`${clock(e.at)}  ${l}`);
  }
  for (const c of r.commands) {
    out.push("", `Output of ${c.stream_id} (${c.shell}) ${c.cmd}${c.dropped ? ` (the first ${c.dropped} characters were no longer kept)` : ""}:`);
    for (const l of c.output.split("\n")) out.push("  " + l); // (a spread of 200,000 lines overflows the stack)
  }
  if (r.notes) {
    out.push("", "Notes:");
    for (const l of r.notes.split("\n")) out.push("  " + l);
  }
  return out.join("\n") + "\n";
}
