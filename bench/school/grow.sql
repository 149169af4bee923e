-- Grows the demo school (scripts/fixturedb.sh ... demo) into a large one, inside the engine:
-- @ALUNOS@ students of the year @ANO@, each with a contracting party, a pedagogical
-- responsible, two occurrences spread over the past year and a grade row per subject (but
-- the measured class's rows of POR, which its grade entry writes), and a
-- supplier for every ten students with a title per student. run.sh fills in @ALUNOS@ and @ANO@.
--
--   students 20001 .. 20400   course 1 (5ANO) class B, numbers 001 .. 400, taught by the demo
--                             teacher (user 10): the class of grade entry and the grade sheet
--   students 20401 ..         courses 2 .. 26 (cycles 2 to 4, grades 1 to 9, two shifts), classes
--                             A to Z, about 77 a class
--   activities                a third of the students in one (chess or ballet), 20001 in chess
--   occurrences               ids from 20001 (two a student), registered at times spread evenly
--                             over the past 365 days (about 0.27 % of them in any one day), as
--                             the students are
set term ^;
execute block as
  declare c integer = 2;
begin
  while (c <= 26) do
  begin
    insert into curso (id, codigo, descricao, turno, ciclo, serie, ativo)
      values (:c, 'C' || :c, 'CURSO ' || :c, case mod(:c, 2) when 0 then 'M' else 'V' end,
              cast(2 + mod(:c, 3) as varchar(1)), cast(1 + mod(:c, 9) as varchar(1)), 'S');
    c = c + 1;
  end
  insert into funcionariocurso (funcionario, id_curso, curso, turma, ano) values (10, 1, '5ANO', 'B', '@ANO@');
  insert into atividade (codigo, descricao) values (1, 'XADREZ');
  insert into atividade (codigo, descricao) values (2, 'BALLET');
end^

execute block as
  declare i integer = 0;
  declare j integer;
  declare codigo integer;
  declare curso integer;
  declare turma varchar(1);
  declare nro varchar(3);
  declare segundos integer;
begin
  while (i < @ALUNOS@) do
  begin
    codigo = 20001 + i;
    if (i < 400) then
    begin
      curso = 1;
      turma = 'B';
      nro = lpad(cast(i + 1 as varchar(3)), 3, '0');
    end
    else
    begin
      j = i - 400;
      curso = 2 + mod(j, 25);
      turma = ascii_char(65 + mod(j / 25, 26));
      nro = cast(1 + j / 650 as varchar(3));
    end
    -- Registered over the past year at even steps, the students in a scattered order (7919 is
    -- prime, so i * 7919 runs through every step once when the size has no factor 7919).
    segundos = cast(mod(cast(:i as bigint) * 7919, @ALUNOS@) * 31536000 / @ALUNOS@ as integer);
    insert into pessoa (id, descricao, email, celular1)
      values (:codigo, 'RESPONSAVEL ' || :codigo, 'resp' || :codigo || '@familia.example', '(71) 98888-' || lpad(mod(:codigo, 10000), 4, '0'));
    insert into aluno (codigo, descricao, sexo, dtnasc, email, id_pai, id_mae, senhanet, dtcadastro)
      values (:codigo, 'ALUNO ' || lpad(cast(:codigo as varchar(6)), 6, '0'), case mod(:i, 2) when 0 then 'M' else 'F' end,
              dateadd(-mod(:i, 3650) day to date '2020-12-31'), 'aluno' || :codigo || '@familia.example', :codigo, null,
              lpad(mod(:codigo, 100000), 5, '0'), dateadd(-:segundos second to current_timestamp));
    insert into alunoletivo (id, codigo, ano, id_curso, curso, turma, nro, semestre, confirmado, dtmatricula, atividade1)
      values (:codigo, :codigo, '@ANO@', :curso, case :curso when 1 then '5ANO' else 'C' || :curso end, :turma, :nro,
              '0', 'S', '@ANO@-01-15', case mod(:i, 3) when 0 then 1 + mod(:i / 3, 2) end);
    insert into alunocontratante (matricula, ano, contratante, semestre, id_pessoa) values (:codigo, '@ANO@', 1, '0', :codigo);
    insert into alunorespped (matricula, ano, semestre, id_pessoa) values (:codigo, '@ANO@', '0', :codigo);
    insert into alunoocorrencia (id, matricula, ocorrencia, data, descricao, status, web, dtweb, dtcadastro)
      values (20001 + 2 * :i, :codigo, 1, current_date, 'CHEGOU ATRASADO', 'I', 'S', timestamp '2000-01-01 10:00:00',
              dateadd(-cast(mod(cast(2 * :i as bigint) * 7919, 2 * @ALUNOS@) * 31536000 / (2 * @ALUNOS@) as integer) second to current_timestamp));
    insert into alunoocorrencia (id, matricula, ocorrencia, data, descricao, status, web, dtweb, dtcadastro)
      values (20002 + 2 * :i, :codigo, 2, current_date, '', 'I', 'S', timestamp '2000-01-01 10:00:00',
              dateadd(-cast(mod(cast(2 * :i + 1 as bigint) * 7919, 2 * @ALUNOS@) * 31536000 / (2 * @ALUNOS@) as integer) second to current_timestamp));
    -- The measured class's POR rows are the grade entry's own (its first post inserts them).
    if (i >= 400) then
      insert into nota (id, codigo, ano, disciplina, usuario, semestre, id_curso, va10, va11, va12)
        values (3 * :i + 20001, :codigo, '@ANO@', 'POR', 10, '0', :curso, cast(mod(:i, 10) as varchar(10)) || '.0', '7.5', null);
    insert into nota (id, codigo, ano, disciplina, usuario, semestre, id_curso, va10, va11, va12)
      values (3 * :i + 20002, :codigo, '@ANO@', 'MAT', 10, '0', :curso, '6.0', null, '8.0');
    insert into nota (id, codigo, ano, disciplina, usuario, semestre, id_curso, va10)
      values (3 * :i + 20003, :codigo, '@ANO@', 'CIE', 10, '0', :curso, '9.0');
    if (mod(i, 10) = 0) then
      insert into clientefornecedor (codigo, descricao, doc, cd)
        values (20001 + :i / 10, 'Fornecedor ' || (20001 + :i / 10),
                case mod(:i / 10, 2) when 0 then '12345678000190' else '11122233344' end, 'C');
    insert into titulo (codigo, descricao, clientefornecedor, dtemissao, dtvencimento, valortitulo, matricula)
      values (:codigo, 'MENSALIDADE', 20001 + :i / 10, current_date, current_date + 30, 1000, :codigo);
    i = i + 1;
  end
end^
set term ;^
commit;

set generator auto_aluno to 200000;
set generator auto_pessoa to 200000;
set generator auto_alunoletivo to 200000;
set generator auto_alunoocorrencia to 300000;
set generator auto_nota to 400000;
set generator auto_titulo to 200000;
commit;

-- The columns the operations look rows up by.
create index ix_b_alunoletivo_codigo on alunoletivo (codigo, ano);
create index ix_b_alunoletivo_turma on alunoletivo (id_curso, turma, ano);
create index ix_b_nota_aluno on nota (codigo, ano, disciplina);
create index ix_b_ocorrencia_matricula on alunoocorrencia (matricula);
create index ix_b_ocorrencia_dtcadastro on alunoocorrencia (dtcadastro);
create index ix_b_aluno_dtcadastro on aluno (dtcadastro);
create index ix_b_aluno_descricao on aluno (descricao);
create index ix_b_titulo_cliente on titulo (clientefornecedor);
create index ix_b_financeiro_codigo on financeiro (codigo, ano);
create index ix_b_log_matricula on log (matricula, tag);
commit;

-- Fresh selectivity for every index, the new ones and the keys alike.
set term ^;
execute block as
  declare nome varchar(63);
begin
  for select trim(rdb$index_name) from rdb$indices where coalesce(rdb$system_flag, 0) = 0 into :nome do
    execute statement 'set statistics index "' || nome || '"';
end^
set term ;^
commit;
