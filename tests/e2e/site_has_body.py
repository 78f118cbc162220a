#!/usr/bin/env python3
"""Finds an upload body's lap on the league site through its API, for scripts/test-windows.

Usage: site_has_body.py LEAGUE_URL BODY_FILE [PILOT_LAPS]

BODY_FILE is the upload body the Linux build makes for a lap (tests/windows/upload_body_of). The
pilot it names must have exactly one lap on the site with that lap's track, car, created_at and
lap time, and the site's document of that lap must be the body's "lap" member byte for byte.
With PILOT_LAPS, the pilot must have that many laps on the site in all.
"""
import json
import sys
import urllib.parse
import urllib.request

league, body_file = sys.argv[1].rstrip("/"), sys.argv[2]
pilot_laps = int(sys.argv[3]) if len(sys.argv) > 3 else None


def get(path):
    with urllib.request.urlopen(league + path, timeout=10) as reply:
        return reply.read()


body = open(body_file, "rb").read()
sent = json.loads(body)
pilot, lap = sent["pilot_name"], sent["lap"]
prefix = b'{"pilot_name": ' + json.dumps(pilot).encode() + b', "lap": '
if not (body.startswith(prefix) and body.endswith(b"}")):
    sys.exit(f"site_has_body: {body_file} is not an upload body: {body[:80]!r}")
document = body[len(prefix):-1]

rows = json.loads(get(f"/api/pilots/{urllib.parse.quote(pilot)}"))["laps"]
same = [r for r in rows
        if r["track"] == lap["track"] and r["car"] == lap["car"]
        and r["lap_time_s"] == lap["lap_time_s"] and abs(r["created_at"] - lap["created_at"]) < 1e-6]
problems = []
if len(same) != 1:
    problems.append(f"the lap is on the site {len(same)} times")
elif get(f"/api/laps/{same[0]['id']}/reference") != document:
    problems.append("the site's document differs from the Linux build's body")
if pilot_laps is not None and len(rows) != pilot_laps:
    problems.append(f"{pilot} has {len(rows)} laps on the site, not {pilot_laps}")
if problems:
    sys.exit(f"site_has_body: {lap['track']} / {lap['car']}: " + "; ".join(problems))
