SELECT * FROM t WHERE a = :x OR b = :"y""z"; UPDATE t SET c = :[a b] -- :no
