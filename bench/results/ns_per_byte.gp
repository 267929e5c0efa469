set terminal pngcairo size 1200,560 font 'sans,10' noenhanced
set output 'ns_per_byte.png'
set multiplot layout 1,2 title 'varkel: nanoseconds per body byte, by body size (dashed: extrapolated)'
set xlabel 'body size'
set ylabel 'ns per byte'
set logscale xy
set xrange [10:30000000]
set yrange [5:50000]
set xtics ('16 B' 16, '1 KiB' 1024, '64 KiB' 65536, '1 MiB' 1048576, '16 MiB' 16777216)
set format y '%g'
set grid
set key top right
set datafile missing 'NaN'
set title 'decrypt'
plot 'ns_per_byte.dat' using 1:3 with lines lc rgb '#000000' dt 2 notitle, \
     'ns_per_byte.dat' using 1:2 with linespoints lc rgb '#000000' dt 1 pt 7 lw 2 ps 0.8 title 'core: decrypt_message', \
     'ns_per_byte.dat' using 1:5 with lines lc rgb '#d62728' dt 2 notitle, \
     'ns_per_byte.dat' using 1:4 with linespoints lc rgb '#d62728' dt 1 pt 7 lw 2 ps 0.8 title 'module, native', \
     'ns_per_byte.dat' using 1:7 with lines lc rgb '#ff7f0e' dt 2 notitle, \
     'ns_per_byte.dat' using 1:6 with linespoints lc rgb '#ff7f0e' dt 1 pt 7 lw 2 ps 0.8 title 'module, bytearray subclass', \
     'ns_per_byte.dat' using 1:9 with lines lc rgb '#1f77b4' dt 2 notitle, \
     'ns_per_byte.dat' using 1:8 with linespoints lc rgb '#1f77b4' dt 1 pt 7 lw 2 ps 0.8 title 'module, list', \
     'ns_per_byte.dat' using 1:11 with lines lc rgb '#2ca02c' dt 2 notitle, \
     'ns_per_byte.dat' using 1:10 with linespoints lc rgb '#2ca02c' dt 1 pt 7 lw 2 ps 0.8 title 'module, func7 attribute', \
     'ns_per_byte.dat' using 1:13 with lines lc rgb '#9467bd' dt 2 notitle, \
     'ns_per_byte.dat' using 1:12 with linespoints lc rgb '#9467bd' dt 1 pt 7 lw 2 ps 0.8 title 'pure Python', \
     'ns_per_byte.dat' using 1:25 with lines lc rgb '#7f7f7f' dt 2 notitle, \
     'ns_per_byte.dat' using 1:24 with linespoints lc rgb '#7f7f7f' dt 3 pt 7 lw 2 ps 0.8 title 'core: decode alone'
set title 'encrypt'
plot 'ns_per_byte.dat' using 1:15 with lines lc rgb '#000000' dt 2 notitle, \
     'ns_per_byte.dat' using 1:14 with linespoints lc rgb '#000000' dt 1 pt 7 lw 2 ps 0.8 title 'core: encrypt_message', \
     'ns_per_byte.dat' using 1:17 with lines lc rgb '#d62728' dt 2 notitle, \
     'ns_per_byte.dat' using 1:16 with linespoints lc rgb '#d62728' dt 1 pt 7 lw 2 ps 0.8 title 'module, native', \
     'ns_per_byte.dat' using 1:19 with lines lc rgb '#ff7f0e' dt 2 notitle, \
     'ns_per_byte.dat' using 1:18 with linespoints lc rgb '#ff7f0e' dt 1 pt 7 lw 2 ps 0.8 title 'module, bytearray subclass', \
     'ns_per_byte.dat' using 1:21 with lines lc rgb '#2ca02c' dt 2 notitle, \
     'ns_per_byte.dat' using 1:20 with linespoints lc rgb '#2ca02c' dt 1 pt 7 lw 2 ps 0.8 title 'module, func7e attribute', \
     'ns_per_byte.dat' using 1:23 with lines lc rgb '#9467bd' dt 2 notitle, \
     'ns_per_byte.dat' using 1:22 with linespoints lc rgb '#9467bd' dt 1 pt 7 lw 2 ps 0.8 title 'pure Python', \
     'ns_per_byte.dat' using 1:27 with lines lc rgb '#7f7f7f' dt 2 notitle, \
     'ns_per_byte.dat' using 1:26 with linespoints lc rgb '#7f7f7f' dt 3 pt 7 lw 2 ps 0.8 title 'core: encode alone'
unset multiplot
