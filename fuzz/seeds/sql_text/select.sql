SELECT a, "b c" FROM [nc1.dat] t /* x */ WHERE s = 'it''s' -- y
ORDER BY t.a DESC, [b c];