# Bar charts of one run's cost per contestant; called with data and out set.
set terminal pngcairo size 1100,460 font ",10"
set output out
set multiplot layout 1,2
set style data histogram
set style fill solid 0.8 border -1
set boxwidth 0.8
set xtics rotate by -35 left nomirror
set grid ytics
unset key
set title "median wall time of one run (µs)"
set yrange [0:*]
plot data using 2:xtic(1) linecolor rgb "#4477aa", \
     '' using 0:2:(sprintf("%.0f", $2)) with labels offset 0,0.7
set title "user-space instructions of one run (log scale)"
set logscale y
set yrange [1:*]
plot data using 3:xtic(1) linecolor rgb "#cc6677", \
     '' using 0:3:($3 >= 1000 ? sprintf("%.0fk", $3/1000) : sprintf("%.0f", $3)) with labels offset 0,0.7
unset multiplot
