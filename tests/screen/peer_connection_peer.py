"""A WebRTC viewer on aiortc for the peer-connection tests: answers the agent's offer.

Signalling is JSON lines, the test's on stdin and this peer's on stdout:
  in:  {"t":"offer","sdp":...}  {"t":"candidate","candidate":"<RTCIceCandidateInit JSON text>"}
       {"t":"send","label":...,"b64":...} (binary) or {"t":"send","label":...,"text":...}
       {"t":"stats"}  {"t":"close"}  {"t":"exit"}
  out: {"t":"ready"}  {"t":"answer","sdp":...}  {"t":"candidate","candidate":...}  {"t":"open","label":...}
       {"t":"state","state":...}  {"t":"recv","label":...,"size":n,"sha256":...} (unless --count)
       {"t":"stats","bytes":n,"messages":m}  {"t":"closed"}  {"t":"error","text":...}
Messages on "screen" are echoed on "input" with --echo; with --tiles each is reported whole instead
of "recv": {"t":"tile","at":<wall-clock ms of its arrival>,"b64":...}. With --trickle the answer goes out
without its candidates, which follow one by one. ICE servers: --ice '<RTCIceServer list JSON>'
(empty by default: aiortc's own default names a public STUN server). --quiet-ms: how long the
answer waits after the agent's first candidate (aioice fails at once without a remote candidate).
"""
import argparse
import asyncio
import base64
import hashlib
import json
import sys
import time

from aiortc import RTCConfiguration, RTCIceServer, RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp

from sdp_candidates import split_candidates  # beside this script


def emit(**msg):
    sys.stdout.write(json.dumps(msg) + "\n")
    sys.stdout.flush()


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--echo", action="store_true")
    ap.add_argument("--count", action="store_true")
    ap.add_argument("--tiles", action="store_true")
    ap.add_argument("--trickle", action="store_true")
    ap.add_argument("--ice", default="[]")
    ap.add_argument("--quiet-ms", type=int, default=200)
    args = ap.parse_args()

    servers = [RTCIceServer(urls=s["urls"], username=s.get("username"), credential=s.get("credential"))
               for s in json.loads(args.ice)]
    pc = RTCPeerConnection(RTCConfiguration(iceServers=servers))
    channels = {}
    total = {"bytes": 0, "messages": 0}

    @pc.on("connectionstatechange")
    def on_state():
        emit(t="state", state=pc.connectionState)

    @pc.on("datachannel")
    def on_channel(ch):
        channels[ch.label] = ch
        emit(t="open", label=ch.label, ordered=ch.ordered, negotiated=ch.negotiated,
             max_retransmits=ch.maxRetransmits, max_packet_life_time=ch.maxPacketLifeTime)

        @ch.on("message")
        def on_message(m):
            data = m.encode() if isinstance(m, str) else m
            total["bytes"] += len(data)
            total["messages"] += 1
            if args.tiles and ch.label == "screen":
                emit(t="tile", at=time.time() * 1000, b64=base64.b64encode(data).decode())
            elif not args.count:
                emit(t="recv", label=ch.label, size=len(data), text=isinstance(m, str),
                     sha256=hashlib.sha256(data).hexdigest())
            if args.echo and ch.label == "screen" and "input" in channels:
                channels["input"].send(m)

    pending, remote_set = [], False
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)

    async def add(init):
        c = candidate_from_sdp(init["candidate"].split(":", 1)[1])
        c.sdpMid = init.get("sdpMid")
        c.sdpMLineIndex = init.get("sdpMLineIndex")
        await pc.addIceCandidate(c)

    async def answer_when_quiet():
        # aioice gives up at once when it starts checking without any remote candidate, so the
        # answer waits for the agent's first candidates (webrtcbin reports its host ones at once).
        while not pending_seen["n"]:
            await asyncio.sleep(0.01)
        await asyncio.sleep(args.quiet_ms / 1000)
        await pc.setLocalDescription(await pc.createAnswer())
        sdp = pc.localDescription.sdp
        if args.trickle:
            sdp, cands = split_candidates(sdp)
            emit(t="answer", sdp=sdp)
            for c in cands:
                emit(t="candidate", candidate=json.dumps(c))
        else:
            emit(t="answer", sdp=sdp)

    pending_seen = {"n": 0}
    emit(t="ready")
    while True:
        line = await reader.readline()
        if not line:
            break
        msg = json.loads(line)
        t = msg["t"]
        try:
            if t == "offer":
                await pc.setRemoteDescription(RTCSessionDescription(sdp=msg["sdp"], type="offer"))
                remote_set = True
                for init in pending:
                    await add(init)
                asyncio.ensure_future(answer_when_quiet())
            elif t == "candidate":
                init = json.loads(msg["candidate"])
                pending_seen["n"] += 1
                if remote_set:
                    await add(init)
                else:
                    pending.append(init)
            elif t == "send":
                ch = channels[msg["label"]]
                ch.send(base64.b64decode(msg["b64"]) if "b64" in msg else msg["text"])
            elif t == "stats":
                emit(t="stats", **total)
            elif t == "close":
                await pc.close()
                emit(t="closed")
            elif t == "exit":
                break
        except Exception as e:  # reported to the test, which fails on it
            emit(t="error", text=f"{t}: {e!r}")
    await pc.close()


asyncio.run(main())
