# The planet table of tests/star_sky_test.cpp: /usr/bin/python3 pyephem_planets.py (python3-ephem 4.1.4).
import ephem, math
WHEN = {'2026/03/14 22:00': '0', '2071/10/02 03:30': '1', '2026/03/15 06:00': '2'}
for when, lat, lon in [('2026/03/14 22:00', '48.137', '11.575'), ('2071/10/02 03:30', '-33.9', '18.4'), ('2026/03/15 06:00', '48.137', '11.575')]:
    o = ephem.Observer(); o.lat = lat; o.lon = lon; o.date = when; o.pressure = 0; o.elevation = 0
    for k, body in enumerate([ephem.Mercury, ephem.Venus, ephem.Mars, ephem.Jupiter, ephem.Saturn]):
        b = body(o)
        print('    {%d, %s, %s, %s, %.4f, %.4f, %.2f},' % (k, WHEN[when], lat, lon, math.degrees(float(b.alt)), math.degrees(float(b.az)), b.mag))
