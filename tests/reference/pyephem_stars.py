# The bright-star table of tests/star_sky_test.cpp: /usr/bin/python3 pyephem_stars.py (python3-ephem 4.1.4).
import ephem, math
WHEN = {'2026/03/14 22:00': '0', '2071/10/02 03:30': '1'}
names = ['Sirius','Canopus','Arcturus','Rigil Kentaurus','Vega','Capella','Rigel','Procyon','Betelgeuse','Achernar','Hadar','Altair','Acrux','Aldebaran','Antares','Spica','Pollux','Fomalhaut','Deneb','Polaris']
for when, lat, lon in [('2026/03/14 22:00', '48.137', '11.575'), ('2071/10/02 03:30', '-33.9', '18.4')]:
    o = ephem.Observer(); o.lat = lat; o.lon = lon; o.date = when; o.pressure = 0; o.elevation = 0
    for n in names:
        s = ephem.star(n); s._pmra = 0; s._pmdec = 0; s.compute(o)
        print('    {"%s", %.5f, %.5f, %.2f, %s, %s, %s, %.4f, %.4f},' % (n, math.degrees(float(s._ra)), math.degrees(float(s._dec)), s.mag, WHEN[when], lat, lon, math.degrees(float(s.alt)), math.degrees(float(s.az))))
