-- After bench/school/grow.sql: the grown school as its peak day meets it. run.sh fills in @ANO@,
-- @ANOREMATRICULA@, @ALUNOS@, @PROFESSORES@ and @FAMILIAS@.
--   classes       the grown students (from 20401) in classes of 40: class k (0, 1, ...) is
--                 course 2 + k mod 25, class letter A + k / 25; their grade rows follow them
--   courses       every course in the course group of course 1, with the three subjects of
--                 course 1 (POR, MAT, CIE) and their grade entry open for unit 1
--   teachers      users and staff 1001 .. 1000 + @PROFESSORES@: teacher t (from 0) teaches the
--                 subject t / (classes) of the class t mod (classes), so no two teach the same
--                 class and subject while there are enough of them (three per class), and may
--                 change a grade it stored
--   subjects      every student's three subjects of the year, as the portal reads them
--   families      the last students of the school re-enrol (bench_peak's families), each with
--                 the first instalment of the new year and its slip at Bradesco
update alunoletivo set id_curso = 2 + mod((codigo - 20401) / 40, 25),
                       curso = 'C' || (2 + mod((codigo - 20401) / 40, 25)),
                       turma = ascii_char(65 + (codigo - 20401) / 1000)
 where codigo >= 20401;
update nota n set id_curso = (select al.id_curso from alunoletivo al where al.codigo = n.codigo and al.ano = n.ano)
 where n.codigo >= 20401;
update curso set id_grupodocurso = 1 where id_grupodocurso is null;
commit;

set term ^;
execute block as
  declare c integer = 2;
  declare d integer;
  declare turmas integer;
  declare t integer = 0;
  declare k integer;
begin
  while (c <= 26) do
  begin
    d = 1;
    while (d <= 3) do
    begin
      insert into cursodisciplina (id, id_curso, disciplina, iddisciplina, ano, formulamedia, notaconceito, maxfaltas)
        values (1000 + 3 * :c + :d, :c, case :d when 1 then 'POR' when 2 then 'MAT' else 'CIE' end, :d, '@ANO@', 1, 'N', 50);
      insert into digitacaonota (id, und, ciclo, id_curso, turma, id_disciplina, usuario, id_apelidodocampo, periodoi,
                                 periodof, ativo)
        values (1000 + 3 * :c + :d, 1, null, :c, null, :d, null, null, '@ANO@-01-01 00:00:00', '@ANO@-12-31 23:59:59', 'S');
      d = d + 1;
    end
    c = c + 1;
  end
  select count(*) / 40 from alunoletivo where codigo >= 20401 into :turmas;
  while (t < @PROFESSORES@ and turmas > 0) do
  begin
    k = mod(t, turmas);
    c = 2 + mod(k, 25);
    d = 1 + mod(t / turmas, 3);
    insert into usuario (codigo, nome, senha, email, ativo, master)
      values (1001 + :t, 'PROFESSOR ' || (1001 + :t), null, 'prof' || (1001 + :t) || '@escola.example', 'S', 'N');
    insert into funcionario (codigo, usuario, apelido, descricao, cargo, ativo)
      values (1001 + :t, 1001 + :t, 'Prof. ' || (1001 + :t), 'PROFESSOR ' || (1001 + :t), 1, 'S');
    insert into funcionariocurso (funcionario, id_curso, curso, turma, ano)
      values (1001 + :t, :c, 'C' || :c, ascii_char(65 + :k / 25), '@ANO@');
    insert into funcionariodisciplina (funcionario, id_cursodisciplina, ano) values (1001 + :t, 1000 + 3 * :c + :d, '@ANO@');
    -- A grade once stored may be changed by its teacher ([Professor] DireitoAlterarNota of bench_peak).
    insert into usuariooperacao (usuario, operacao) values (1001 + :t, 'ALTNOT');
    t = t + 1;
  end
end^
set term ;^
commit;

-- Every student's subjects of the year, as the portal lists them.
insert into fx_alunodisciplina (matricula, ano, id_curso, id_cursodisciplina, disciplina, ativo, agrupada, tipo)
  select al.codigo, al.ano, al.id_curso, case al.id_curso when 1 then d.id else 1000 + 3 * al.id_curso + d.id end,
         d.codigo, 'S', 'N', 'NOR'
  from alunoletivo al cross join disciplina d
  where al.ano = '@ANO@' and al.codigo >= 20001 and d.id between 1 and 3;
commit;
-- A school's subjects are found by student (the grade engine reads a student's absence limit
-- through the view for every student of a post), as the tables behind a school's view are.
create index ix_b_alunodisciplina on fx_alunodisciplina (matricula, disciplina);
commit;

-- A school's procedure after grade entry recomputes the student's grouped subjects from the
-- student's own grade rows. The fixture's stand-in records every call in one table, which would
-- put every teacher's post on that table's last page; this school groups no subject, so its
-- procedure reads the student's rows and writes nothing.
set term ^;
alter procedure spgravadisciplinaagrupada (ycodigo integer, yano varchar(4), ydisciplina varchar(5), yusuario integer)
as
  declare n integer;
begin
  select count(*) from nota where codigo = :ycodigo and ano = :yano into :n;
end^
set term ;^
commit;

-- The families: the last @FAMILIAS@ students, each with a year row of the re-enrolment year.
insert into alunoletivo (codigo, ano, id_curso, curso, turma, semestre, confirmado)
  select codigo, '@ANOREMATRICULA@', id_curso, curso, turma, '0', 'N' from alunoletivo
   where ano = '@ANO@' and codigo > 20000 + @ALUNOS@ - @FAMILIAS@;
commit;

-- Each family's first instalment of the re-enrolment year, due in 20 days, with its slip at
-- Bradesco (the fixture's ecobranca reads fx_ecobranca): ids from 900001 by student, bank numbers
-- that differ before their last character (the check digit, which a registration leaves out).
insert into financeiro (id_financeiro, codigo, ano, parcela, itemdeconsumo, dtvencimento, valtitulo, nnro)
  select 900000 + codigo - 20000, codigo, '@ANOREMATRICULA@', '01', 0, dateadd(20 day to current_date), 1000.00,
         '14' || lpad(900000 + codigo - 20000, 14, '0') || '7'
  from alunoletivo where ano = '@ANOREMATRICULA@' and codigo > 20000 + @ALUNOS@ - @FAMILIAS@;
insert into fx_ecobranca (seunumero, idfinanceiro, codigo, ccorrente, banco, agencia, conta, pagadordoc, nnro, pagador,
                          pagadorend, pagadorcep, pagadorbairro, pagadormunicipio, pagadoruf, dtmulta, dtvencimento,
                          valor, juros, multa, pcjuros, pcmulta, beneficiario, beneficiariocnpj, convenio,
                          diasdedevolucao, carteiradecobranca, variacao)
  select f.id_financeiro, f.id_financeiro, f.codigo, 12, '237', '1234', '567890', '12345678901', f.nnro,
         'RESPONSAVEL ' || f.codigo, 'RUA A 10', '40000000', 'CENTRO', 'SALVADOR', 'BA',
         dateadd(1 day to f.dtvencimento), f.dtvencimento, 1000.00, 0.33, 20.00, 0.033, 2.00, 'ESCOLA',
         '12345678000195', '200656', 30, '17', '35'
  from financeiro f where f.id_financeiro > 900000;
commit;
