Two 3x3 pin assemblies in a water box, placed by a turned fill transformation
c ---- fuel pin (universe 1) ----
1  1 -10.4  -1     u=1 imp:n=1  $ UO2 fuel
2  0         1 -2  u=1 imp:n=1  $ gap
3  2 -6.55   2 -3  u=1 imp:n=1  $ zircaloy clad
4  3 -0.74   3     u=1 imp:n=1  $ water
c ---- guide tube (universe 2) ----
5  3 -0.74  -4     u=2 imp:n=1  $ water inside the tube
6  2 -6.55   4 -5  u=2 imp:n=1  $ tube wall
7  3 -0.74   5     u=2 imp:n=1  $ water around the tube
c ---- lattice (universe 10): pitch 1.26, guide tubes at (0,0) and (1,1) ----
8  0  -11 12 -13 14  lat=1 u=10 imp:n=1
      fill=-1:1 -1:1 0:0  1 1 1
                          1 2 1
                          1 1 2
c ---- first assembly, at (10, 0, 0), turned 90 degrees about z by TR1 ----
9  0  -20  fill=10 (1)  imp:n=1
c ---- second assembly: the first moved by 5 along y ----
10 like 9 but trcl=(0 5 0)
c ---- water reflector and the outside world ----
11 3 -0.74  -30 #9 #10  imp:n=1
12 0         30         imp:n=0

1  cz 0.41
2  cz 0.418
3  cz 0.475
4  cz 0.56
5  cz 0.60
11 px  0.63
12 px -0.63
13 py  0.63
14 py -0.63
20 rpp 8.11 11.89 -1.89 1.89 -50 50
30 rpp 0 20 -10 10 -60 60

*tr1 10 0 0  90 0 90  180 90 90  90 90 0
m1 92235.80c 0.04 92238.80c 0.96 8016.80c 2.0        $ UO2, 4 % enriched
m2 40090.80c 0.5145 40091.80c 0.1122 40092.80c 0.1715
   40094.80c 0.1738 40096.80c 0.0280                 $ zirconium
m3 1001.80c 2 8016.80c 1                              $ light water
mt3 lwtr.20t
