-- What apiT8 adds to a school's Firebird database (README: "What a deployment adds to each school
-- database"). Run it on the school's database, on the second database ([BD002]) and on every
-- hosted school's database, as the owner of the database or SYSDBA:
--
--   isql-fb -user SYSDBA -password '...' -i scripts/deployment.sql 127.0.0.1:/srv/firebird/escola.fdb
--
-- Each object is made only where it is missing, so the script may run again, on a database that
-- has some of the objects or all of them; an object that goes with a school table (a key of
-- inddesconto, the indexes of aluno and alunoocorrencia) is made only where that table is. Nothing
-- that is there is changed or dropped. The module itself never creates any of them.

set term ^ ;

-- The issue time and wrong tries of a student's acceptance token (the token itself is
-- aluno.matricula_origem). School database and second database.
execute block as
begin
  if (not exists (select 1 from rdb$relations where rdb$relation_name = 'APIT8_TOKENACEITE')) then
    execute statement 'create table apit8_tokenaceite (
      codigo INTEGER not null,
      emitido TIMESTAMP not null,
      tentativas INTEGER default 0 not null,
      constraint pk_apit8_tokenaceite primary key (codigo))';
end^
commit^

-- A student's acceptance tokens sent and wrong tries in the window that began at `inicio`.
-- School database and second database.
execute block as
begin
  if (not exists (select 1 from rdb$relations where rdb$relation_name = 'APIT8_TOKENLIMITE')) then
    execute statement 'create table apit8_tokenlimite (
      codigo INTEGER not null,
      inicio TIMESTAMP not null,
      enviados INTEGER default 0 not null,
      erros INTEGER default 0 not null,
      constraint pk_apit8_tokenlimite primary key (codigo))';
end^
commit^

-- The referral tokens that an invitation issued (TSM Indique); a sign-up takes only one of these.
execute block as
begin
  if (not exists (select 1 from rdb$relations where rdb$relation_name = 'INDTOKEN')) then
    execute statement 'create table indtoken (
      itoken VARCHAR(50) not null,
      nome VARCHAR(100),
      dtcadastro TIMESTAMP,
      constraint pk_indtoken primary key (itoken))';
end^
commit^

-- A referral token is used once: a unique key on inddesconto.itoken, where the table has no
-- unique key or index on that column alone. (Rows that share a token already stop it: the
-- statement fails, naming the key, and the rest of the script still runs.)
execute block as
begin
  if (exists (select 1 from rdb$relations where rdb$relation_name = 'INDDESCONTO')
      and not exists (
        select 1 from rdb$indices i
         where i.rdb$relation_name = 'INDDESCONTO' and i.rdb$unique_flag = 1
           and (select count(*) from rdb$index_segments s where s.rdb$index_name = i.rdb$index_name) = 1
           and exists (select 1 from rdb$index_segments s
                        where s.rdb$index_name = i.rdb$index_name and s.rdb$field_name = 'ITOKEN'))) then
    execute statement 'alter table inddesconto add constraint uq_inddesconto_itoken unique (itoken)';
end^
commit^

-- The claims that make an effect outside the database happen once when identical requests
-- arrive together, from one host or several. Every school database, hosted schools' included.
execute block as
begin
  if (not exists (select 1 from rdb$relations where rdb$relation_name = 'APIT8_RESERVA')) then
    execute statement 'create table apit8_reserva (
      chave VARCHAR(100) not null,
      dono VARCHAR(128) not null,
      criada TIMESTAMP not null,
      constraint pk_apit8_reserva primary key (chave))';
end^
commit^

-- The wrong passwords of a login and the password recovery mails of a user in the window that
-- began at `inicio` ([Login]), and the index that finds the windows that ended.
execute block as
begin
  if (not exists (select 1 from rdb$relations where rdb$relation_name = 'APIT8_LOGINLIMITE')) then
    execute statement 'create table apit8_loginlimite (
      chave VARCHAR(100) not null,
      inicio TIMESTAMP not null,
      vezes INTEGER default 0 not null,
      constraint pk_apit8_loginlimite primary key (chave))';
end^
commit^
execute block as
begin
  if (not exists (select 1 from rdb$indices where rdb$index_name = 'IX_APIT8_LOGINLIMITE_INICIO')) then
    execute statement 'create index ix_apit8_loginlimite_inicio on apit8_loginlimite (inicio)';
end^
commit^

-- The time stamps that the school app's change feeds compare with the start of their window.
-- Every school database, hosted schools' included.
execute block as
begin
  if (exists (select 1 from rdb$relations where rdb$relation_name = 'ALUNO')
      and not exists (select 1 from rdb$indices where rdb$index_name = 'IX_APIT8_ALUNO_DTCADASTRO')) then
    execute statement 'create index ix_apit8_aluno_dtcadastro on aluno (dtcadastro)';
end^
commit^
execute block as
begin
  if (exists (select 1 from rdb$relations where rdb$relation_name = 'ALUNOOCORRENCIA')
      and not exists (select 1 from rdb$indices where rdb$index_name = 'IX_APIT8_OCORRENCIA_DTCADASTRO')) then
    execute statement 'create index ix_apit8_ocorrencia_dtcadastro on alunoocorrencia (dtcadastro)';
end^
commit^

set term ; ^
