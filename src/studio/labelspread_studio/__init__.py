"""labelspread-studio: an annotation page for labelspread. Strokes drawn in the
browser are spread over the image by the labelspread module after every
stroke; Save writes the files the programs read and write."""
import os

# The solver's threads wait for one another at every step of a solve. While
# they wait they sleep instead of spinning (the OpenMP default), so that on
# cores shared with the browser and other programs a waiting thread does not
# take the processor from the one it waits for: a first answer under load
# comes several times sooner. Set before the module's OpenMP runtime starts;
# a value the user gives is kept.
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")
