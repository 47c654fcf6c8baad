#!/usr/bin/python3
"""Reference rise, set, transit and twilight times for the events test.

For each place and local date (a fixed UTC offset in hours, east positive)
prints one C++ table row: the universal times, as hours from the start of
the local date (00:00 local), of sunrise, sunset (upper limb, 34' of
refraction), solar noon (transit), civil, nautical and astronomical dawn and
dusk (centre at -6, -12, -18 degrees), the golden hour's and blue hour's
ends (centre at -4 and +6 degrees), moonrise and moonset (upper limb, 34'),
and the moon's lit fraction at 00:00 local. -1 where the event does not
happen within the local date. Topocentric, sea level, pressure 0 (the 34'
is the horizon itself).
Run: /usr/bin/python3 tests/reference/pyephem_events.py   (PyEphem 4.1.4)
"""
import ephem

# name, latitude (N+), longitude (E+), local date, UTC offset hours (E+)
CASES = [
    ("Munich winter", 48.14, 11.58, "2026/12/27", 1),
    ("Munich summer", 48.14, 11.58, "2026/6/21", 2),
    ("Sydney", -33.87, 151.21, "2024/1/15", 11),
    ("Honolulu", 21.3, -157.86, "2024/2/10", -10),
    ("Tromso polar night", 69.65, 18.96, "2030/12/21", 1),
    ("Tromso midnight sun", 69.65, 18.96, "2030/6/20", 2),
    ("Reykjavik white night", 64.15, -21.94, "2025/6/1", 0),
    ("Quito", -0.18, -78.47, "1990/3/21", -5),
    ("Ushuaia", -54.8, -68.3, "2080/9/1", -3),
    ("Apia", -13.83, -171.76, "2012/12/30", 14),
]

EVENTS = [  # (body, horizon, use_center, rising)
    ("sun", "-0:34", False, True), ("sun", "-0:34", False, False),
    ("noon", None, None, None),
    ("sun", "-6", True, True), ("sun", "-6", True, False),
    ("sun", "-12", True, True), ("sun", "-12", True, False),
    ("sun", "-18", True, True), ("sun", "-18", True, False),
    ("sun", "-4", True, True), ("sun", "6", True, True),
    ("sun", "6", True, False), ("sun", "-4", True, False),
    ("moon", "-0:34", False, True), ("moon", "-0:34", False, False),
]

for name, lat, lon, date, offset in CASES:
    start = ephem.Date(ephem.Date(date) - offset * ephem.hour)
    end = ephem.Date(start + 1)
    row = []
    for body, horizon, center, rising in EVENTS:
        o = ephem.Observer()
        o.lat, o.lon = str(lat), str(lon)
        o.elevation = 0
        o.pressure = 0
        o.date = start
        b = ephem.Moon() if body == "moon" else ephem.Sun()
        try:
            if body == "noon":
                t = o.next_transit(b)
            else:
                o.horizon = horizon
                f = o.next_rising if rising else o.next_setting
                t = f(b, use_center=center)
        except (ephem.AlwaysUpError, ephem.NeverUpError):
            t = None
        row.append(-1.0 if t is None or t >= end else (t - start) * 24.0)
    o = ephem.Observer()
    o.lat, o.lon, o.pressure, o.date = str(lat), str(lon), 0, start
    fraction = ephem.Moon(o).moon_phase
    y, m, d = (int(x) for x in date.split("/"))
    print('    {"%s", %.2f, %.2f, %d, %d, %d, %d, {%s}, %.4f},'
          % (name, lat, lon, y, m, d, offset, ", ".join("%.4f" % h for h in row), fraction))
