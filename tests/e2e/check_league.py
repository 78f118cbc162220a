#!/usr/bin/env python3
"""Checks through the league site's API that a pilot's library laps are each on the site once.

Usage: check_league.py LEAGUE_URL PILOT LIBRARY_LAPS_DIR

Every lap file of the library (the overlay's data/laps/*.json) must match exactly one of the
pilot's rows on the site (track, car, created_at, lap time), the site may hold no other lap of
the pilot, each lap's document on the site must be the library's lap without its library
members, and the leaderboard of each track and car must list the pilot's fastest lap once.
Prints one line; exits 1 with the reasons on a mismatch.
"""
import glob
import json
import sys
import urllib.parse
import urllib.request

league, pilot, laps_dir = sys.argv[1].rstrip("/"), sys.argv[2], sys.argv[3]
LIBRARY_MEMBERS = ("id", "pilot_id", "label")
problems = []


def get_json(path):
    with urllib.request.urlopen(league + path, timeout=10) as reply:
        return json.load(reply)


def same_time(a, b):
    # created_at is written with its full precision by both sides; a microsecond's slack still
    # tells apart laps made 20 s apart.
    return abs(a - b) < 1e-6


library = []
for path in sorted(glob.glob(f"{laps_dir}/*.json")):
    with open(path, encoding="utf-8") as f:
        library.append(json.load(f))
if not library:
    problems.append(f"no lap in {laps_dir}")

rows = get_json(f"/api/pilots/{urllib.parse.quote(pilot)}")["laps"]
if len(rows) != len(library):
    problems.append(f"{len(rows)} rows on the site for {len(library)} laps in the library")

for lap in library:
    matches = [r for r in rows
               if r["pilot"] == pilot and r["track"] == lap["track"] and r["car"] == lap["car"]
               and same_time(r["created_at"], lap["created_at"])
               and r["lap_time_s"] == lap["lap_time_s"]]
    if len(matches) != 1:
        problems.append(f"lap {lap['id']} ({lap['lap_time_s']} s) is on the site {len(matches)} times")
        continue
    document = get_json(f"/api/laps/{matches[0]['id']}/reference")
    expected = {k: v for k, v in lap.items() if k not in LIBRARY_MEMBERS}
    if document != expected:
        differing = sorted(k for k in set(document) | set(expected)
                           if document.get(k) != expected.get(k))
        problems.append(f"lap {lap['id']}: the site's document differs in {differing}")

for track, car in sorted({(lap["track"], lap["car"]) for lap in library}):
    query = urllib.parse.urlencode({"track": track, "car": car})
    board = get_json(f"/api/leaderboard?{query}")
    mine = [r for r in board["laps"] if r["pilot"] == pilot]
    best = min(lap["lap_time_s"] for lap in library
               if lap["track"] == track and lap["car"] == car)
    if len(mine) != 1 or mine[0]["lap_time_s"] != best:
        problems.append(f"leaderboard of {track} / {car}: {pilot} has "
                        f"{[r['lap_time_s'] for r in mine]}, best in the library {best}")

if problems:
    for p in problems:
        print(f"check_league: {pilot}: {p}", file=sys.stderr)
    sys.exit(1)
print(f"check_league: {pilot}: {len(library)} laps on the site once each")
