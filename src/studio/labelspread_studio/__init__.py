"""labelspread-studio: an annotation page for labelspread. Strokes drawn in the
browser are spread over the image by the labelspread module after every
stroke; Save writes the files the programs read and write."""
