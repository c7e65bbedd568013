"""Candidate lines of an SDP apart from the rest, for the aiortc viewers of the screen tests."""


def split_candidates(sdp):
    """The SDP without its candidate lines, and those candidates as RTCIceCandidateInit."""
    lines, cands, mid, index, ufrag = [], [], None, -1, None
    for line in sdp.splitlines():
        if line.startswith("m="):
            index += 1
            mid = None
        elif line.startswith("a=mid:"):
            mid = line[6:]
        elif line.startswith("a=ice-ufrag:"):
            ufrag = line[12:]
        if line.startswith("a=candidate:"):
            cands.append((line[2:], index))
            continue
        if line.startswith("a=end-of-candidates"):
            continue
        lines.append(line)
    inits = [{"candidate": text, "sdpMid": mid, "sdpMLineIndex": i, "usernameFragment": ufrag}
             for text, i in cands]
    return "\r\n".join(lines) + "\r\n", inits
