#!/usr/bin/env python3
"""Takes another pilot's league lap as the reference through the web panel, for scripts/test-league.

Usage: fetch_reference.py PANEL_URL LEAGUE_URL PILOT REFERENCES_DIR

As the panel's "Baixar referência da liga" does: the panel lists the league's leaderboard of the
track and car of the one reference file in REFERENCES_DIR (the pilot's own lap), and is asked to
take PILOT's lap from it. That file must then hold the site's document of the lap byte for byte.
Prints the reference file's path.
"""
import glob
import json
import sys
import urllib.error
import urllib.parse
import urllib.request

panel, league, pilot, refs = sys.argv[1].rstrip("/"), sys.argv[2].rstrip("/"), sys.argv[3], sys.argv[4]


def fail(text):
    sys.exit(f"fetch_reference: {text}")


def request(url, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=30) as reply:
            return reply.read()
    except urllib.error.HTTPError as e:
        fail(f"{url}: {e.code} {e.read()[:300]!r}")


files = glob.glob(f"{refs}/*.json")
if len(files) != 1:
    fail(f"{len(files)} reference files in {refs}, expected the pilot's own one")
own = json.load(open(files[0], encoding="utf-8"))
track, car = own["track"], own["car"]

query = urllib.parse.urlencode({"track": track, "car": car})
board = json.loads(request(f"{panel}/api/league/leaderboard?{query}"))
theirs = [lap for lap in board["laps"] if lap["pilot"] == pilot]
if len(theirs) != 1:
    fail(f"the panel's league leaderboard lists {pilot} {len(theirs)} times: {board}")
lap = theirs[0]
if lap["lap_time_s"] >= own["lap_time_s"]:
    fail(f"{pilot}'s {lap['lap_time_s']} s is not faster than the pilot's own {own['lap_time_s']} s")

written = json.loads(request(f"{panel}/api/league/reference",
                             {"id": lap["id"], "track": track, "car": car}))
path = f"{refs}/{written['file']}"
if written.get("ok") is not True or path != files[0]:
    fail(f"the panel wrote {written}, not the overlay's file {files[0]}")
document = request(f"{league}/api/laps/{lap['id']}/reference")
if open(path, "rb").read() != document:
    fail(f"{path} is not the site's document of lap {lap['id']} byte for byte")
print(path)
