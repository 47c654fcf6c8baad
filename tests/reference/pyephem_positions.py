#!/usr/bin/python3
"""Reference sun and moon positions for the precise ephemeris test.

Prints one C++ table row per case: topocentric apparent altitude and
azimuth of the sun and the moon without refraction (pressure 0, sea level),
the moon's illuminated fraction and its distance from the observer in km
(PyEphem's earth_distance of a body seen from an observer).
Run: /usr/bin/python3 tests/reference/pyephem_positions.py   (PyEphem 4.1.4)
"""
import ephem

# name, latitude (N+), longitude (E+), UT
CASES = [
    ("Faroes eclipse maximum", 62.0, -6.77, "2015/3/20 09:41"),
    ("Honolulu", 21.3, -157.86, "2024/2/10 16:30"),
    ("Sydney evening", -33.87, 151.21, "2024/1/15 09:00"),
    ("Munich", 48.14, 11.58, "2026/12/5 06:00"),
    ("Tromso midsummer", 69.65, 18.96, "2030/6/21 12:00"),
    ("Tromso midwinter", 69.65, 18.96, "2030/12/21 11:00"),
    ("McMurdo", -77.85, 166.67, "1975/1/10 03:00"),
    ("Suva", -18.14, 178.44, "2000/1/1 00:00"),
    ("Apia", -13.83, -171.76, "2012/12/30 22:00"),
    ("Kiritimati", 1.87, -157.4, "2041/7/4 18:15"),
    ("Quito", -0.18, -78.47, "1950/3/21 15:00"),
    ("Reykjavik", 64.15, -21.94, "1999/8/11 11:00"),
    ("Cape Town", -33.92, 18.42, "2100/6/15 10:00"),
    ("Ushuaia", -54.8, -68.3, "2080/9/1 20:00"),
    ("Longyearbyen", 78.22, 15.65, "2060/3/20 12:00"),
    ("Anchorage", 61.22, -149.9, "1962/11/3 02:30"),
    ("Tokyo", 35.68, 139.69, "1988/5/5 23:45"),
    ("Nairobi", -1.29, 36.82, "2005/10/3 08:30"),
    ("Buenos Aires", -34.6, -58.38, "2019/7/2 20:40"),
    ("Delhi", 28.61, 77.21, "1971/2/14 04:00"),
    ("Perth", -31.95, 115.86, "2090/12/25 01:00"),
    ("Moscow", 55.75, 37.62, "1957/10/4 19:28"),
    ("Wellington", -41.29, 174.78, "2033/4/16 06:00"),
    ("Chatham Islands", -43.95, -176.55, "2070/8/8 14:00"),
    ("Lima", -12.05, -77.04, "2024/4/8 18:20"),
    ("Dallas eclipse", 32.78, -96.8, "2024/4/8 18:42"),
    ("Cairo", 30.04, 31.24, "1953/1/1 12:00"),
    ("Oslo", 59.91, 10.75, "2099/3/1 05:00"),
    ("Singapore", 1.35, 103.82, "2010/1/15 07:10"),
    ("Alert", 82.5, -62.35, "2045/6/1 00:00"),
    ("South Pole station", -89.99, 0.0, "1985/12/21 12:00"),
    ("Greenwich", 51.48, 0.0, "2000/1/1 12:00"),
    ("Vancouver", 49.28, -123.12, "2037/10/10 03:00"),
    ("Mexico City", 19.43, -99.13, "1991/7/11 19:00"),
]

def deg(a):
    return float(a) * 180.0 / ephem.pi

for name, lat, lon, ut in CASES:
    o = ephem.Observer()
    o.lat, o.lon = str(lat), str(lon)
    o.elevation = 0
    o.pressure = 0
    o.date = ut
    s, m = ephem.Sun(o), ephem.Moon(o)
    y, mo, d, h, mi, sec = o.date.tuple()
    print('    {"%s", %.2f, %.2f, %d, %d, %d, %.6f, %.4f, %.4f, %.4f, %.4f, %.4f, %.1f},'
          % (name, lat, lon, y, mo, d, h + mi / 60.0 + sec / 3600.0,
             deg(s.alt), deg(s.az), deg(m.alt), deg(m.az), m.moon_phase,
             m.earth_distance * ephem.meters_per_au / 1000.0))
