#!/usr/bin/python3
"""A technician's viewer on aiortc, driven over one TCP connection by a Windows test program.

The Windows program under Wine cannot start this Linux process itself, so the test's wrapper
(webrtc-wine-netns) starts both, prints nothing else on standard output than the port this
viewer listens on (127.0.0.1 of the test's own network namespace), and the program connects.

JSON lines, one object each:
  program -> viewer: {"type": "webrtc_offer", "sdp": ..., "trickle": bool}
                     {"type": "ice_candidate", "candidate": "<RTCIceCandidateInit JSON text>"}
                     {"type": "send", "label": "input", "data": "<text>"}  (sent as a text message)
                     {"type": "close"}
  viewer -> program: {"type": "webrtc_answer", "sdp": ...}   (with all its candidates; with
                                                              "trickle", without them, and they
                                                              go first as "ice_candidate" lines)
                     {"type": "ice_candidate", "candidate": "<RTCIceCandidateInit JSON text>"}
                     {"type": "state", "state": ...}         (connection state changes)
                     {"type": "open", "label": ...}
                     {"type": "message", "label": ..., "size": n, "text": ...}
                     {"type": "tile", "label": ..., "size": n, "last": bool,
                      "fw", "fh", "x", "y", "w", "h": the header, "jw", "jh": the decoded JPEG's size}
                     {"type": "error", "error": ...}
"""
import asyncio
import io
import json
import struct
import sys

from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp
from PIL import Image

from sdp_candidates import split_candidates  # beside this script


def describe(label, data):
    if isinstance(data, str):
        return {"type": "message", "label": label, "size": len(data.encode()), "text": data}
    out = {"type": "message", "label": label, "size": len(data)}
    if len(data) >= 16 and data[0] == 0x54:
        fw, fh, x, y, w, h = struct.unpack_from("<6H", data, 4)
        out.update(type="tile", last=bool(data[1] & 1), fw=fw, fh=fh, x=x, y=y, w=w, h=h, jw=0, jh=0)
        try:
            img = Image.open(io.BytesIO(data[16:]))
            img.load()
            out.update(jw=img.width, jh=img.height)
        except Exception as e:  # reported: the program's check fails on jw/jh
            out["error"] = f"jpeg: {e}"
    return out


async def serve(reader, writer, done):
    def report(obj):
        writer.write((json.dumps(obj) + "\n").encode())

    # No ICE servers: only host candidates, inside the test's namespace.
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    channels = {}

    @pc.on("connectionstatechange")
    def on_state():
        report({"type": "state", "state": pc.connectionState})

    @pc.on("datachannel")
    def on_channel(ch):
        channels[ch.label] = ch
        report({"type": "open", "label": ch.label})

        @ch.on("message")
        def on_message(data):
            report(describe(ch.label, data))

    try:
        while True:
            line = await reader.readline()
            if not line:
                break
            msg = json.loads(line)
            kind = msg.get("type")
            try:
                if kind == "webrtc_offer":
                    await pc.setRemoteDescription(RTCSessionDescription(sdp=msg["sdp"], type="offer"))
                    await pc.setLocalDescription(await pc.createAnswer())
                    sdp = pc.localDescription.sdp
                    if msg.get("trickle"):
                        # A browser's order: its candidates can reach the agent before its answer.
                        sdp, inits = split_candidates(sdp)
                        for init in inits:
                            report({"type": "ice_candidate", "candidate": json.dumps(init)})
                    report({"type": "webrtc_answer", "sdp": sdp})
                elif kind == "ice_candidate":
                    init = json.loads(msg["candidate"])
                    text = init.get("candidate", "")
                    if text:
                        c = candidate_from_sdp(text.split(":", 1)[1])
                        c.sdpMid = init.get("sdpMid")
                        c.sdpMLineIndex = init.get("sdpMLineIndex")
                        await pc.addIceCandidate(c)
                elif kind == "send":
                    channels[msg["label"]].send(msg["data"])
                elif kind == "close":
                    break
            except Exception as e:
                report({"type": "error", "error": f"{kind}: {e!r}"})
            await writer.drain()
    finally:
        await pc.close()
        writer.close()
        done.set()


async def main():
    done = asyncio.Event()
    server = await asyncio.start_server(lambda r, w: serve(r, w, done), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await done.wait()
    server.close()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
